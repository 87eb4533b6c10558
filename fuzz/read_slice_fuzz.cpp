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

// One reader for the whole run: it restarts its decoder itself after a death
// and keeps the death count and the time-out across restarts.
std::unique_ptr<dicom::Reader> reader;
std::string input_path;
size_t inputs = 0;
// Often enough that the brief run reports several times on any machine, so
// that the report itself is exercised there too.
constexpr size_t kReportEvery = 1000;

// The running figures; scripts/fuzz.sh sums the last line of each job (a job
// that ends on a finding leaves its last periodic line).
void report() {
  std::fprintf(stderr, "korvel fuzz: %zu inputs, %zu decoder deaths\n", inputs, reader ? reader->decoder_deaths() : 0);
}

void finish() {
  report();
  reader.reset();  // ends the decoder and removes its temporary folder
  if (!input_path.empty()) std::remove(input_path.c_str());
}

// The decoder processes get sanitizer options of their own. They go into the
// environment only when the first input is run: with -jobs, the process that
// starts the jobs runs no input, and the jobs must inherit the options the
// fuzzing script gave, not the decoder's (an allocation cap of 256 MB and
// unsymbolised reports would then hold for the target's own code too).
void set_decoder_environment() {
  // GDCM allocates whatever lengths a damaged header declares, so oversized
  // allocations are frequent in the decoder: reporting them unsymbolised
  // keeps the deaths cheap (the stack offsets of a real finding can be
  // symbolised afterwards).
  const char* own = std::getenv("KORVEL_FUZZ_DECODER_ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         own ? own : "detect_leaks=0:symbolize=0:allocator_may_return_null=1:max_allocation_size_mb=256:handle_abort=0",
         1);
  // GDCM's external JPEG helper program is not ours and spins for a second
  // on each damaged stream; the viewer keeps it (capped), the fuzzing not.
  setenv("KORVEL_DECODER_NO_HELPERS", "1", 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KORVEL_DECODER", KORVEL_FUZZ_DECODER, 0);
  const char* tmp = std::getenv("TMPDIR");
  input_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-fuzz-" + std::to_string(getpid()) + ".dcm";
  reader = std::make_unique<dicom::Reader>();  // starts no decoder yet
  // Well below libFuzzer's -timeout: a decoder that hangs is a contained
  // death, not a finding, however slow the machine.
  reader->set_timeout(std::chrono::seconds(10));
  std::atexit(finish);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(input_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (inputs++ == 0) set_decoder_environment();
  if (inputs % kReportEvery == 0) report();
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
