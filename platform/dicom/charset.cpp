/*
 * Turns the raw bytes of a text value into UTF-8. decode_text picks a route from the charset
 * terms: UTF-8 repair, one iconv pass over the whole value, a UTF-8 or Latin-1 fallback, or the
 * Iso2022Decoder. The decoder walks the bytes with a G0 and a G1 state, gathers runs of one
 * charset and passes each run to append_converted. Converted text is checked before it is
 * returned, and anything malformed is replaced by U+FFFD.
 */
#include "platform/dicom/charset.h"

#include <cerrno>
#include <iconv.h>

#include <map>
#include <memory>

namespace dicom {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// iconv descriptors are costly to open; each thread keeps its own.
class IconvCache {
 public:
  ~IconvCache() {
    // A failed open is stored as -1 and must not be closed.
    for (auto& [name, cd] : cds_)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_t get(const std::string& from) {
    auto it = cds_.find(from);
    // Failures are cached too, so an encoding that iconv does not know is tried once per thread.
    if (it == cds_.end()) it = cds_.emplace(from, iconv_open("UTF-8", from.c_str())).first;
    return it->second;
  }

 private:
  std::map<std::string, iconv_t> cds_;
};

void append_converted(std::string& out, const std::string& from, std::string_view in) {
  if (in.empty()) return;
  thread_local IconvCache cache;
  iconv_t cd = cache.get(from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // With no converter, each input byte gives one U+FFFD, so the loss stays visible in the text.
    for (size_t i = 0; i < in.size(); ++i) out += kReplacement;
    return;
  }
  // The descriptor is reused, so any shift state left by an earlier conversion has to be cleared
  // first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Whatever was converted before an error or a full buffer is valid output and is appended
    // before rc is looked at.
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    // The buffer was merely full: src has moved on, and the next round continues with an empty
    // buffer.
    if (errno == E2BIG) continue;
    // An invalid or incomplete sequence: one replacement, then go on after it.
    out += kReplacement;
    ++src;
    --src_left;
    // Starts clean after the skipped byte, so that the bad sequence does not affect what follows.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  // A call without input writes out anything the converter still holds back.
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, static_cast<size_t>(dst - buf));
}

// Single-byte sets: the defined term, its ISO 2022 final byte (ESC - F) and
// its iconv name.
struct SingleByteSet {
  const char* number;  // "100" of "ISO_IR 100" / "ISO 2022 IR 100"
  char final_byte;
  const char* iconv_name;
};
constexpr SingleByteSet kSingleByteSets[] = {
    {"100", 'A', "ISO-8859-1"}, {"101", 'B', "ISO-8859-2"}, {"109", 'C', "ISO-8859-3"},
    {"110", 'D', "ISO-8859-4"}, {"144", 'L', "ISO-8859-5"}, {"127", 'G', "ISO-8859-6"},
    {"126", 'F', "ISO-8859-7"}, {"138", 'H', "ISO-8859-8"}, {"148", 'M', "ISO-8859-9"},
    {"203", 'b', "ISO-8859-15"}, {"166", 'T', "TIS-620"},
};

// The set that bytes below 0x80 select. ascii and jis_roman are decoded alike, passing through
// unchanged; the other two take bytes in pairs.
enum class G0 { ascii, jis_roman, jis_x0208, jis_x0212 };
enum class G1Kind { none, single_byte, katakana, ks_x1001, gb2312 };
// The set for bytes from 0x80; iconv_name is set only for single_byte, as the other kinds have
// fixed encodings in high_byte.
struct G1 {
  G1Kind kind = G1Kind::none;
  const char* iconv_name = nullptr;
};
struct CodeState {
  G0 g0 = G0::ascii;
  G1 g1;
};

// "ISO_IR 100" and "ISO 2022 IR 100" both give "100"; other terms give "".
std::string ir_number(const std::string& term) {
  for (const char* prefix : {"ISO_IR ", "ISO 2022 IR "}) {
    std::string p(prefix);
    if (term.compare(0, p.size(), p) == 0) return term.substr(p.size());
  }
  return "";
}

// Finds the sets in force before any escape. A term with no entry here, such as "ISO 2022 IR 87",
// starts as ASCII with no G1, and its characters become reachable through escape sequences.
CodeState initial_state(const std::string& first_term) {
  CodeState s;
  std::string n = ir_number(first_term);
  if (n == "13") {
    s.g0 = G0::jis_roman;
    s.g1.kind = G1Kind::katakana;
  } else if (n == "149") {
    s.g1.kind = G1Kind::ks_x1001;
  } else if (n == "58") {
    s.g1.kind = G1Kind::gb2312;
  } else {
    for (const SingleByteSet& set : kSingleByteSets)
      if (n == set.number) s.g1 = {G1Kind::single_byte, set.iconv_name};
  }
  return s;
}

// Decodes with the ISO 2022 machine: G0 for bytes below 0x80 (ASCII, JIS
// X 0201 romaji, or the two-byte JIS X 0208 / 0212 sets), G1 for bytes from
// 0x80. The escape sequences are only honoured when code extensions are in
// use; the state goes back to the initial one at every delimiter.
class Iso2022Decoder {
 public:
  // initial is held twice: state_ changes with escapes, and initial_ is what a delimiter restores.
  Iso2022Decoder(const CodeState& initial, bool extensions, bool person_name)
      : initial_(initial), state_(initial), extensions_(extensions), person_name_(person_name) {}

  std::string run(std::string_view in) {
    // step returns an index beyond i, so the loop ends even on malformed input.
    for (size_t i = 0; i < in.size();) i = step(in, i);
    flush();
    // The result is moved out, so a decoder serves for one run.
    return std::move(out_);
  }

 private:
  size_t step(std::string_view in, size_t i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b == 0x1B && extensions_) return escape(in, i);
    bool two_byte_g0 = state_.g0 == G0::jis_x0208 || state_.g0 == G0::jis_x0212;
    // Tested before the delimiters, because in a two-byte set 0x5C can be half of a character and
    // not a backslash. Spaces and control bytes lie outside the range and fall through to the
    // plain path.
    if (two_byte_g0 && b >= 0x21 && b <= 0x7E) {
      if (i + 1 >= in.size() || static_cast<unsigned char>(in[i + 1]) < 0x21 ||
          static_cast<unsigned char>(in[i + 1]) > 0x7E) {
        replacement();
        // Only the first byte is dropped, so an escape or line break in second place still takes
        // effect.
        return i + 1;
      }
      std::string euc;
      if (state_.g0 == G0::jis_x0212) euc += '\x8F';
      // EUC-JP is the same pair with the high bits set: 0x30 0x21 becomes 0xB0 0xA1. JIS X 0212
      // pairs need 0x8F in front.
      euc += static_cast<char>(b | 0x80);
      euc += static_cast<char>(static_cast<unsigned char>(in[i + 1]) | 0x80);
      emit("EUC-JP", euc);
      return i + 2;
    }
    if (b < 0x80) {
      emit_plain(static_cast<char>(b));
      // The delimiter itself is written first, then the sets fall back for the next component or
      // value.
      if (is_delimiter(b)) state_ = initial_;
      return i + 1;
    }
    return high_byte(in, i);
  }

  size_t high_byte(std::string_view in, size_t i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    switch (state_.g1.kind) {
      case G1Kind::single_byte:
        emit(state_.g1.iconv_name, in.substr(i, 1));
        return i + 1;
      case G1Kind::katakana:
        // EUC-JP writes half-width katakana as 0x8E and the byte: 0xB1 becomes 0x8E 0xB1, which is
        // U+FF71.
        if (b >= 0xA1 && b <= 0xDF) emit("EUC-JP", std::string("\x8E") + static_cast<char>(b));
        else replacement();
        return i + 1;
      case G1Kind::ks_x1001:
      case G1Kind::gb2312:
        // Both bytes must be at least 0xA1; otherwise one byte is replaced and the next is decoded
        // afresh.
        if (b >= 0xA1 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0xA1) {
          emit(state_.g1.kind == G1Kind::ks_x1001 ? "EUC-KR" : "GB2312", in.substr(i, 2));
          return i + 2;
        }
        replacement();
        return i + 1;
      case G1Kind::none:
        break;
    }
    replacement();
    return i + 1;
  }

  size_t escape(std::string_view in, size_t i) {
    // Reading past the end gives a zero byte, which matches no sequence, so a truncated escape
    // ends as a replacement.
    auto at = [&](size_t k) { return i + k < in.size() ? in[i + k] : '\0'; };
    char a = at(1), b = at(2), c = at(3);
    // Each sequence changes one of G0 and G1 and leaves the other. The return value skips the
    // whole sequence, three or four bytes.
    if (a == '(' && b == 'B') { state_.g0 = G0::ascii; return i + 3; }
    if (a == '(' && b == 'J') { state_.g0 = G0::jis_roman; return i + 3; }
    if (a == ')' && b == 'I') { state_.g1 = {G1Kind::katakana, nullptr}; return i + 3; }
    if (a == '$' && (b == 'B' || b == '@')) { state_.g0 = G0::jis_x0208; return i + 3; }
    if (a == '$' && b == '(' && c == 'D') { state_.g0 = G0::jis_x0212; return i + 4; }
    if (a == '$' && b == ')' && c == 'C') { state_.g1 = {G1Kind::ks_x1001, nullptr}; return i + 4; }
    if (a == '$' && b == ')' && c == 'A') { state_.g1 = {G1Kind::gb2312, nullptr}; return i + 4; }
    if (a == '-') {
      for (const SingleByteSet& set : kSingleByteSets)
        if (b == set.final_byte) { state_.g1 = {G1Kind::single_byte, set.iconv_name}; return i + 3; }
    }
    // For an unknown sequence only the escape byte is replaced; the bytes after it are decoded as
    // text.
    replacement();
    return i + 1;
  }

  bool is_delimiter(unsigned char b) const {
    if (b == '\\' || b == '\r' || b == '\n' || b == '\t' || b == '\f') return true;
    // Name components and groups count as delimiters only in person names; elsewhere "^" and "="
    // are ordinary characters.
    return person_name_ && (b == '^' || b == '=');
  }

  void emit(const char* charset, std::string_view bytes) {
    // Bytes of one charset are collected, so that iconv gets a run and not one call per character.
    // A change of charset converts the old run first.
    if (pending_charset_ != charset) {
      flush();
      pending_charset_ = charset;
    }
    pending_.append(bytes);
  }
  void emit_plain(char c) {
    // Pending bytes come earlier in the text, so they must be written before this character.
    flush();
    out_ += c;
  }
  void replacement() {
    flush();
    out_ += kReplacement;
  }
  void flush() {
    if (!pending_.empty()) append_converted(out_, pending_charset_, pending_);
    pending_.clear();
  }

  CodeState initial_, state_;
  bool extensions_, person_name_;
  std::string out_, pending_, pending_charset_;
};

}  // namespace

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
  // A continuation byte in first place gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: 0xE2 0x82 0xAC builds 0x2, 0x82, then 0x20AC.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Keeps the well-formed sequences and puts U+FFFD for each byte of the rest.
// iconv's own UTF-8 reader lets some malformed sequences through.
std::string repaired_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_sequence(s, i);
    if (len == 0) {
      out += kReplacement;
      // Advances a single byte, so a valid character right after a broken one is kept.
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_sequence(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Without an "ISO 2022" term only the first term counts; with one, the escapes choose the sets and
// the first term gives just the starting state.
std::string decode_text(std::string_view raw, const CharsetTerms& terms, bool is_person_name) {
  std::string first = terms.empty() ? "" : terms.front();
  bool extensions = false;
  for (const std::string& t : terms)
    if (t.compare(0, 8, "ISO 2022") == 0) extensions = true;

  std::string out;
  if (!extensions) {
    if (first == "ISO_IR 192") return repaired_utf8(raw);
    if (first == "GB18030" || first == "GBK") {
      append_converted(out, first, raw);
      return is_valid_utf8(out) ? out : repaired_utf8(out);
    }
    // Unknown terms land here as well, since initial_state leaves them without a G1 set.
    if (first.empty() || first == "ISO_IR 6" || initial_state(first).g1.kind == G1Kind::none) {
      // The default repertoire is ASCII; files that break that rule mostly
      // hold UTF-8 or Latin-1, so keep the first and read the second.
      if (is_valid_utf8(raw)) return std::string(raw);
      // Latin-1 has a character for every byte, so nothing is lost: 0xFC followed by "l" is not
      // valid UTF-8 and reads as "ü" and "l".
      append_converted(out, "ISO-8859-1", raw);
      return out;
    }
  }
  // Also decodes single-set terms such as "ISO_IR 100"; with extensions false an escape byte
  // passes through as a plain character.
  out = Iso2022Decoder(initial_state(first), extensions, is_person_name).run(raw);
  return is_valid_utf8(out) ? out : repaired_utf8(out);
}

}  // namespace dicom
