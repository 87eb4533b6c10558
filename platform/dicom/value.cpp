/*
 * Turns decoded element values into text, counts and numbers, and finds elements by keyword. The
 * kind field decides which member of a Value is read; whatever the others hold is ignored.
 * get_text chains find and str, so its fallback appears only for a missing element, while one that
 * is present but empty gives an empty string.
 */
#include <charconv>

#include "platform/dicom/dicom_reader.h"

namespace dicom {
namespace {

// Without a precision argument to_chars writes the fewest digits that read back as the same
// double: 0.1 gives "0.1" and 2.0 gives "2".
std::string shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace

size_t Value::count() const {
  switch (kind) {
    case Kind::empty: return 0;
    case Kind::text: return texts.size();
    case Kind::number: return numbers.size();
    case Kind::integer: return integers.size();
    case Kind::bytes: return bytes ? 1 : 0;
    case Kind::sequence: return 1;
  }
  return 0;
}

std::string Value::str() const {
  std::string out;
  auto join = [&](size_t n, auto&& one) {
    for (size_t i = 0; i < n; ++i) {
      if (i) out += '\\';
      out += one(i);
    }
  };
  switch (kind) {
    case Kind::empty: break;
    case Kind::text: join(texts.size(), [&](size_t i) { return texts[i]; }); break;
    case Kind::number: join(numbers.size(), [&](size_t i) { return shortest(numbers[i]); }); break;
    case Kind::integer: join(integers.size(), [&](size_t i) { return std::to_string(integers[i]); }); break;
    case Kind::bytes: out = "<" + std::to_string(bytes ? bytes->size() : 0) + " bytes>"; break;
    case Kind::sequence: out = "<sequence of " + std::to_string(sequence_items) + " items>"; break;
  }
  return out;
}

double Value::first_number() const {
  if (kind == Kind::number && !numbers.empty()) return numbers.front();
  if (kind == Kind::integer && !integers.empty()) return static_cast<double>(integers.front());
  throw ReadError(kind == Kind::text && !texts.empty() ? "not a number: \"" + texts.front() + "\""
                                                       : std::string("the value holds no number"));
}

const Value* DataSet::find(const std::string& keyword) const {
  // Otherwise an empty search would match the first element that has no keyword.
  if (keyword.empty()) return nullptr;
  // Of several elements with the same keyword the first wins.
  for (const Element& e : elements)
    if (e.keyword == keyword) return &e.value;
  return nullptr;
}

std::string DataSet::get_text(const std::string& keyword, const std::string& fallback) const {
  const Value* v = find(keyword);
  return v ? v->str() : fallback;
}

}  // namespace dicom
