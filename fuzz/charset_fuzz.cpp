// Fuzz target: text values to UTF-8 under every character set the reader
// knows. The output must always be well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dicom/charset.h"

namespace {

// The empty first entry stands for a value left empty in the list of character sets.
const char* const kTerms[] = {"",           "ISO_IR 6",        "ISO_IR 100",      "ISO_IR 101",      "ISO_IR 109",
                              "ISO_IR 110", "ISO_IR 144",      "ISO_IR 127",      "ISO_IR 126",      "ISO_IR 138",
                              "ISO_IR 148", "ISO_IR 13",       "ISO_IR 166",      "ISO_IR 192",      "GB18030",
                              "GBK",        "ISO 2022 IR 6",   "ISO 2022 IR 87",  "ISO 2022 IR 159", "ISO 2022 IR 13",
                              "ISO 2022 IR 149", "ISO 2022 IR 58", "ISO 2022 IR 100", "ISO 2022 IR 166"};
constexpr size_t kCount = sizeof kTerms / sizeof kTerms[0];

}  // namespace

// Bytes 0 and 1 choose the first two terms, byte 2 holds the switches and the rest is the text.
// Bit 0 of byte 2 adds a third term chosen by its upper seven bits, and bit 7 also sets pn: 0x83
// gives pn and index 65 % 24 = 17, ISO 2022 IR 87.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  dicom::CharsetTerms terms = {kTerms[data[0] % kCount], kTerms[data[1] % kCount]};
  if (data[2] & 1) terms.push_back(kTerms[(data[2] >> 1) % kCount]);
  bool pn = data[2] & 0x80;
  std::string_view raw(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string out = dicom::decode_text(raw, terms, pn);
  if (!dicom::is_valid_utf8(out)) std::abort();
  return 0;
}
