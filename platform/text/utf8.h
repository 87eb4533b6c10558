// UTF-8 that is not always UTF-8: file names on this system are bytes, and a
// name written in another encoding (Latin-1 "caf\xe9") is no UTF-8. Such a
// byte is read as the code point U+DC00 + byte (an unpaired low surrogate,
// which well-formed UTF-8 never holds), so every byte string has exactly one
// code point string and goes back to the same bytes. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the
// byte there starts none (also for overlong forms, surrogates and code
// points past U+10FFFF).
size_t utf8_sequence(std::string_view s, size_t i);

// Whether s is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view s);

// The code point of the sequence of length len at s[i] (len from utf8_sequence).
char32_t utf8_code_point(std::string_view s, size_t i, size_t len);

// First and last code point that stand for a byte that is not UTF-8.
inline constexpr char32_t escaped_byte_first = 0xDC80, escaped_byte_last = 0xDCFF;

// The code points of s, each byte outside a well-formed sequence as
// U+DC00 + byte.
std::u32string code_points_escaping_bytes(std::string_view s);

// Appends the UTF-8 form of cp; surrogates get the three-byte form that Tcl
// uses for them.
void append_utf8(std::string& out, char32_t cp);

}  // namespace text
