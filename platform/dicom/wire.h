// The messages between the reader and its decoder process. Both ends are
// built from the same sources and run on the same machine, so integers go in
// native byte order; the reading side still checks every length, since a
// decoder that dies mid-message leaves a short one.
//
// Request:  u32 path length, path bytes.
// Reply:    u32 status; status error: u32 length, UTF-8 message;
//           status ok: u64 length, encoded data set (encode_file); u64
//           length, the decoded pixel bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dicom/dicom_reader.h"

namespace dicom::wire {

enum Status : uint32_t { ok = 0, error = 1 };

// Everything of a DicomFile but the pixel bytes, which travel on their own
// (the Pixel Data element is marked and shares them again on decoding).
std::string encode_file(const DicomFile& f);
// Throws ReadError on a malformed message.
DicomFile decode_file(std::string_view msg, std::shared_ptr<const arr::Buffer> pixels);

}  // namespace dicom::wire
