/*
 * Converts paths to Tcl text and back. Outward, each byte that isn't UTF-8 becomes a three-byte
 * surrogate; on the way back a scan turns surrogate pairs into one character, lone escapes into
 * their byte, and copies the rest.
 */
#include "platform/tk/path_text.h"

#include "platform/text/utf8.h"

namespace tk {

namespace {

// The surrogate that Tcl writes as ED A0..BF xx at s[i], or 0.
char32_t surrogate_at(std::string_view s, size_t i) {
  if (i + 3 > s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
             b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 != 0xED || (b1 & 0xE0) != 0xA0 || (b2 & 0xC0) != 0x80) return 0;
  // ED B3 A9 gives 0xD000 | 0xCC0 | 0x29, which is U+DCE9.
  return 0xD000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
}

}  // namespace

std::string tcl_text_from_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char32_t cp : text::code_points_escaping_bytes(path)) text::append_utf8(out, cp);
  return out;
}

std::string path_from_tcl_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = surrogate_at(s, i);
    // Pairs are tried before escapes, because a pair's low half may lie in the escape range and
    // would otherwise turn into a stray byte.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const char32_t low = surrogate_at(s, i + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        text::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
        continue;
      }
    }
    if (cp >= text::escaped_byte_first && cp <= text::escaped_byte_last) {
      out += static_cast<char>(cp - 0xDC00);
      i += 3;
      continue;
    }
    out += s[i++];  // anything else stays as Tcl wrote it
  }
  return out;
}

}  // namespace tk
