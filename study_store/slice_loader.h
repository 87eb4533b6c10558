// Deriving one slice from a read DICOM file: its class (CT or radiograph),
// its image (rescaled for CT, MONOCHROME1 inverted for a radiograph), its
// window entry and its tags map. Pure; any thread.
#pragma once

#include <functional>
#include <string>

#include "platform/dicom/dicom_reader.h"
#include "study_store/dicom_file.h"

struct LoadedSlice {
  arr::Image image;
  WindowEntry window;  // the pair for CT, none for a radiograph
  TagsMap tags;
  std::string modality;  // as classified ("OTHER" for a CT without window values)
};

// Throws dicom::ReadError when an element the file's class needs is missing
// (Modality; Pixel Data; Rescale Slope and Intercept for CT with window
// values; Photometric Interpretation for a radiograph).
LoadedSlice derive_slice(dicom::DicomFile file);

// Called on the loading thread each time a file has been read and counted,
// with the running count (comp_num); empty = nothing. Lets a test act at an
// exact point of a load (set the cancel flag mid-folder, say). Set it only
// while no load runs.
extern std::function<void(int comp_num)> loader_file_counted_hook;
// Called on the loading thread as it starts, before it reads anything or
// touches the store; empty = nothing. Lets a test hold a load back at its
// very beginning. Set it only while no load runs.
extern std::function<void()> loader_thread_started_hook;
