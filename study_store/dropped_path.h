// Which file a dropped path names. A path as dropped that exists is taken
// exactly as it is: braces, backslashes and bytes that look garbled are
// ordinary characters of a name on this system. Only a path that does not
// exist as dropped is cleaned (a drop may wrap a path with blanks in braces
// and write it with backslashes) and, failing that, repaired (a drag source
// that hands over a UTF-8 path one byte per character). Pure apart from the
// existence checks; any thread.
#pragma once

#include <string>

// The dropped path without the braces at either end and with every backslash
// turned into "/".
std::string clean_dropped_path(const std::string& path);

// Turns a path whose UTF-8 bytes arrived one byte per character back into
// UTF-8: "日" delivered as the three characters U+00E6 U+0097 U+00A5 becomes
// "日" again. A path whose characters all fit in a byte and whose bytes form
// valid UTF-8 is such a path; any other is returned unchanged.
std::string repair_dropped_path(const std::string& path);

// The path the search uses: the dropped path when it exists (as an entry of
// its folder, a dangling link too); else the cleaned path when that exists;
// else the cleaned and repaired path when that exists; else the cleaned
// path, which then names nothing.
std::string resolve_dropped_path(const std::string& dropped);
