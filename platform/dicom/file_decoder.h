// Reads and decodes one DICOM file with GDCM, in the calling process. Only the
// decoder process calls it: GDCM aborts on some malformed files, so the
// viewer reaches it through dicom::Reader. Throws ReadError.
#pragma once

#include <string>

#include "platform/dicom/dicom_reader.h"

namespace dicom {

DicomFile decode_with_gdcm(const std::string& path);

}  // namespace dicom
