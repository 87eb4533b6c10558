// How a file path travels through Tcl. A path is bytes; a Tcl string is
// Unicode. A path's well-formed UTF-8 travels as its characters, and a byte
// that is not UTF-8 as the character U+DC00 + byte (platform/text/utf8.h), so
// a Latin-1 name reaches the search as the bytes it has on disk. Tcl 8.6
// keeps such a character as it is and hands characters beyond U+FFFF back as
// surrogate pairs, both in a three-byte form; path_from_tcl_text undoes both.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tk {

// The text (Tcl's UTF-8) that stands for the path's bytes.
std::string tcl_text_from_path(std::string_view path);
// The path's bytes back from a Tcl string's UTF-8 (Tcl_GetString).
std::string path_from_tcl_text(std::string_view tcl_utf8);

}  // namespace tk
