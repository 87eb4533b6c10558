// A quick walk over the element headers of a DICOM Part 10 file before GDCM
// reads it: GDCM allocates and fills whatever length a damaged header
// declares (seconds for a few GiB) and aborts on some cut-off headers, so a
// file whose declared lengths run past its end is refused here first. Pure;
// any thread.
#pragma once

#include <cstddef>
#include <string>

namespace dicom {

// An empty string when every declared length the walk meets fits in the
// file (or the walk cannot judge: no "DICM", deflated data set, unknown
// structure); otherwise what is wrong. transfer_syntax, when given, receives
// the Transfer Syntax UID of the file meta information ("" when none).
std::string check_declared_lengths(const unsigned char* data, size_t size, std::string* transfer_syntax = nullptr);

}  // namespace dicom
