// The messages between the reader and its decoder process. Both ends are
// built from the same sources and run on the same machine, so integers go in
// native byte order; the reading side still checks every length, since a
// decoder that dies mid-message leaves a short one.
//
// Request:  u32 path length, path bytes, u8 pixel mode (PixelMode).
// Reply:    u32 status; status error: u32 length, UTF-8 message;
//           status ok: u64 length, encoded data set (encode_file); u64
//           length of the decoded pixel bytes; then in mode bytes the
//           pixel bytes, in mode address the u64 address of the pixel
//           bytes in the decoder's memory, where they stay until the next
//           request (the reader copies them straight into its own buffer);
//           then u8 unused high bits and u8 sign (HighBits) that the reader
//           still has to fix in 16-bit samples.
//
// The forking process takes ControlRequests on a sequenced-packet channel
// and answers each with a ControlReply. op_fork passes the new decoder's
// channel along (SCM_RIGHTS) and is answered with its process id; op_reap
// waits for a decoder it forked (killing it first when forced, or when it
// has not ended after a moment) and is answered with its wait status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dicom/dicom_reader.h"

namespace dicom::wire {

enum Status : uint32_t { ok = 0, error = 1 };
enum PixelMode : uint8_t { bytes = 0, address = 1 };

enum ControlOp : uint32_t { op_fork = 1, op_reap = 2 };
struct ControlRequest {
  uint32_t op = 0;
  int32_t pid = 0;         // op_reap
  uint32_t force = 0;      // op_reap: kill at once
  char temp_dir[4096] = {};  // op_fork: the decoder's TMPDIR, NUL-terminated; empty = inherited
};
struct ControlReply {
  int32_t result = 0;  // op_fork: the pid, or -errno; op_reap: 0, or -errno
  int32_t status = 0;  // op_reap: the wait status
};

// Everything of a DicomFile but the pixel bytes, which travel on their own
// (the Pixel Data element is marked and shares them again on decoding).
std::string encode_file(const DicomFile& f);
// Throws ReadError on a malformed message.
DicomFile decode_file(std::string_view msg, std::shared_ptr<const arr::Buffer> pixels);

}  // namespace dicom::wire
