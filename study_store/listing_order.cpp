#include "study_store/listing_order.h"

#include <algorithm>
#include <numeric>

#include "platform/text/utf8.h"

namespace {

// The upper-case form of the letters named in the header; any other
// character as it is.
char32_t upper_case(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // à..þ, not ÷
  if (c == 0xFF) return 0x178;                                // ÿ
  if (c >= 0x100 && c <= 0x17E) {
    // Latin Extended-A pairs its letters: upper case on the even code point
    // in 0100..0137 and 014A..0177, on the odd one in 0139..0148 and
    // 0179..017E. ı, İ, ĸ and ŉ have no partner in the block.
    const bool even_upper = (c <= 0x137 || (c >= 0x14A && c <= 0x177));
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178) return c;
    const bool is_lower = even_upper ? (c % 2 == 1) : (c % 2 == 0);
    return is_lower ? c - 1 : c;
  }
  if (c == 0x3C2) return 0x3A3;                                 // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 0x20;                // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic а..я
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;                // Cyrillic ѐ..џ
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;              // full-width ａ..ｚ
  return c;
}

struct SortKey {
  std::u32string folded, exact;
};

SortKey sort_key(std::string_view name) {
  SortKey k;
  k.exact = text::code_points_escaping_bytes(name);
  k.folded.resize(k.exact.size());
  std::transform(k.exact.begin(), k.exact.end(), k.folded.begin(), upper_case);
  return k;
}

bool key_less(const SortKey& a, const SortKey& b) {
  if (a.folded != b.folded) return a.folded < b.folded;
  return a.exact < b.exact;
}

}  // namespace

bool listing_order_less(std::string_view a, std::string_view b) { return key_less(sort_key(a), sort_key(b)); }

void sort_in_listing_order(std::vector<std::string>& names) {
  std::vector<SortKey> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(sort_key(n));
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return key_less(keys[x], keys[y]); });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (size_t i : order) sorted.push_back(std::move(names[i]));
  names = std::move(sorted);
}
