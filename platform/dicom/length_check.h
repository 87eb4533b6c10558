// A quick walk over the element headers of a DICOM Part 10 file before GDCM
// reads it: GDCM allocates and fills whatever length a damaged header
// declares (seconds for a few GiB) and aborts on some cut-off headers, so a
// file whose declared lengths run past its end is refused here first. The
// walk reads the data set the way GDCM will: in the encoding the transfer
// syntax declares, or, where an explicit-VR data set turns out to be written
// otherwise (implicit VR, or explicit and implicit elements mixed), in the
// encoding GDCM falls back to; a sequence stored as UN of undefined length as
// implicit VR items. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace dicom {

struct DeclaredLengths {
  // Empty when every declared length the walk meets fits in the file (or the
  // walk cannot judge: no "DICM", deflated data set, unknown structure);
  // otherwise what is wrong.
  std::string problem;
  std::string transfer_syntax;  // of the file meta information; "" when none
  // Where the data set begins: after the file meta information as it was
  // written (implicit VR headers are shorter); 0 without "DICM".
  size_t data_set_start = 0;
};

DeclaredLengths check_declared_lengths(const unsigned char* data, size_t size);

}  // namespace dicom
