// Fuzz target: read a file and derive its slice, as the loading thread does.
// The input becomes a file that dicom::Reader reads through the (sanitizer
// built) decoder process. A decoder that dies on an input is contained by
// design and counted; the parent side must never crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dicom/dicom_reader.h"
#ifdef KORVEL_FUZZ_DERIVE_SLICE
#include "study_store/slice_loader.h"
#endif

namespace {

dicom::Reader* reader = nullptr;
std::string input_path;
size_t inputs = 0;

void report() {
  if (!input_path.empty()) std::remove(input_path.c_str());
  if (!reader) return;
  std::fprintf(stderr, "korvel fuzz: %zu inputs, %zu decoder deaths\n", inputs, reader->decoder_deaths());
  delete reader;  // ends the decoder and removes its temporary folder
  reader = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KORVEL_DECODER", KORVEL_FUZZ_DECODER, 0);
  // This process's sanitizer has read its options already; what is set now
  // reaches only the decoder processes. GDCM allocates whatever lengths a
  // damaged header declares, so oversized allocations are frequent there:
  // reporting them unsymbolised keeps the deaths cheap (the stack offsets
  // of a real finding can be symbolised afterwards).
  if (!std::getenv("KORVEL_FUZZ_DECODER_ASAN_OPTIONS"))
    setenv("ASAN_OPTIONS",
           "detect_leaks=0:symbolize=0:allocator_may_return_null=1:max_allocation_size_mb=256:handle_abort=0", 1);
  else
    setenv("ASAN_OPTIONS", std::getenv("KORVEL_FUZZ_DECODER_ASAN_OPTIONS"), 1);
  const char* tmp = std::getenv("TMPDIR");
  input_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-fuzz-" + std::to_string(getpid()) + ".dcm";
  // GDCM's external JPEG helper program is not ours and spins for a second
  // on each damaged stream; the viewer keeps it (capped), the fuzzing not.
  setenv("KORVEL_DECODER_NO_HELPERS", "1", 0);
  reader = new dicom::Reader;
  reader->set_timeout(std::chrono::seconds(10));
  std::atexit(report);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(input_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ++inputs;
  if (inputs % 20000 == 0) report();
  try {
    dicom::DicomFile f = reader->read(input_path);
    // Touch what the viewer touches.
    f.ds.get_text("PatientName", "N/A");
    f.ds.get_text("StudyDate", "N/A");
    if (f.pixels && f.pixels->size() > 0) {
      f.pixels->min();
      f.pixels->max();
    }
#ifdef KORVEL_FUZZ_DERIVE_SLICE
    derive_slice(std::move(f));
#endif
  } catch (const dicom::ReadError&) {
  }
  return 0;
}
