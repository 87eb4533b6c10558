#include "main/warning_text.h"

#include "platform/text/utf8.h"

namespace warning_text {
namespace {

// Marks that must not start a line.
constexpr std::u32string_view no_line_start =
    U"、。，．・：；？！ー゛゜ヽヾゝゞ々〻）］｝〕〉》」』】〙〗〟’”"
    U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ‐゠–〜…‥"
    U"),.:;!?%]}";
// Marks that must not end a line.
constexpr std::u32string_view no_line_end = U"（［｛〔〈《「『【〘〖〝‘“([{";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

bool latin_word(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) text::append_utf8(out, c);
  return out;
}

// Whether a line may end before cps[i] (0 < i < size).
bool may_break_before(std::u32string_view cps, size_t i) {
  const char32_t before = cps[i - 1], after = cps[i];
  if (is_space(after)) return !is_space(before);
  return !in(no_line_start, after) && !in(no_line_end, before) && !(latin_word(before) && latin_word(after));
}

void fit_line(std::u32string_view cps, int max_width, const Measure& measure, std::string& out) {
  auto width = [&](size_t from, size_t to) { return measure(utf8(cps.substr(from, to - from))); };
  size_t start = 0;
  while (start < cps.size()) {
    if (width(start, cps.size()) <= max_width) {
      out += utf8(cps.substr(start));
      return;
    }
    // The longest piece from start that fits (one character at least; it
    // ends before the line does), then the last place in it to break.
    size_t end = start + 1;
    while (end + 1 < cps.size() && width(start, end + 1) <= max_width) ++end;
    size_t cut = end;
    for (size_t p = end; p > start; --p) {
      if (may_break_before(cps, p)) {
        cut = p;
        break;
      }
    }
    size_t line_end = cut;
    while (line_end > start && is_space(cps[line_end - 1])) --line_end;
    out += utf8(cps.substr(start, line_end - start));
    out += '\n';
    start = cut;
    while (start < cps.size() && is_space(cps[start])) ++start;
  }
}

}  // namespace

std::string fit_lines(const std::string& text, int max_width, const Measure& measure) {
  if (max_width <= 0) return text;
  const std::u32string cps = text::code_points_escaping_bytes(text);
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t nl = cps.find(U'\n', from);
    fit_line(std::u32string_view(cps).substr(from, nl == std::u32string::npos ? std::u32string::npos : nl - from),
             max_width, measure, out);
    if (nl == std::u32string::npos) return out;
    out += '\n';
    from = nl + 1;
  }
}

}  // namespace warning_text
