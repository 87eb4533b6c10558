// Reads and decodes one DICOM file with GDCM, in the calling process. Only the
// decoder process calls it: GDCM aborts on some malformed files, so the
// viewer reaches it through dicom::Reader. Throws ReadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dicom/dicom_reader.h"

namespace dicom {

// The unused high bits of 16-bit samples that are still to be cleared (or
// filled with the sign, for signed samples) after the pixels were handed on.
struct HighBits {
  uint8_t unused = 0;  // 0: nothing to do
  bool sign = false;
};

// With `deferred`, uncompressed 16-bit samples come back as they are in the
// file, their unused high bits still to be fixed by whoever takes them
// (fix_high_bits), so that the decoder does not copy them once more.
DicomFile decode_with_gdcm(const std::string& path, HighBits* deferred = nullptr);

// Clears the unused high bits of each sample, or fills them with its sign.
void fix_high_bits(uint16_t* samples, size_t n, HighBits bits);

}  // namespace dicom
