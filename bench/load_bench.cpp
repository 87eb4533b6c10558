// Loading a series of 300 CT slices of 512 × 512, 16 bits: a plain read of the
// files (the floor any loader stands on), the whole load through the loading
// thread until every row is appended, and the same load of the series stored
// as JPEG 2000 lossless against one file's decode time spread over the cores.
// The series are generated once into a cache folder ($KORVEL_BENCH_CACHE, or
// /tmp/korvel_load_bench) and read once before timing, so the page cache is
// warm. peak_rss_ratio is the load's growth of resident memory over the
// bytes it must keep; memory that malloc kept from an earlier benchmark of the
// same run can hide part of that growth, so take the figure from a run of one
// load benchmark alone (--benchmark_filter=WholeLoad/raw, .../j2k).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dicom/dicom_reader.h"
#include "platform/tk/post_to_ui.h"
#include "study_store/dicom_file.h"
#include "tests/support/dicom_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSlices = 300;
constexpr int kSide = 512;
constexpr double kPixelBytes = double{kSlices} * kSide * kSide * 2;
constexpr double kFloatBytes = double{kSlices} * kSide * kSide * 4;

std::string cache_root() {
  const char* env = std::getenv("KORVEL_BENCH_CACHE");
  return env && *env ? env : "/tmp/korvel_load_bench";
}

// A body-like slice: a disc of soft tissue with a denser ring and some noise,
// so a codec has realistic work to do.
std::vector<int32_t> slice_pixels(int slice) {
  std::vector<int32_t> px(static_cast<size_t>(kSide) * kSide);
  uint32_t seed = 12345u + static_cast<uint32_t>(slice);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double r = std::hypot(x - kSide / 2.0, y - kSide / 2.0);
      int v = r < 200 ? 1064 : 24;
      if (r > 170 && r < 190) v = 2024 + slice;
      px[static_cast<size_t>(y) * kSide + x] = v + static_cast<int>(seed >> 28);
    }
  return px;
}

std::vector<std::string> series(const std::string& name, const char* transfer_syntax) {
  const fs::path dir = fs::path(cache_root()) / name;
  std::vector<std::string> paths;
  for (int s = 0; s < kSlices; ++s) paths.push_back((dir / ("slice" + std::to_string(1000 + s) + ".dcm")).string());
  if (!fs::exists(dir / "complete")) {
    fs::create_directories(dir);
    for (int s = 0; s < kSlices; ++s) {
      fixtures::FixtureSpec spec;
      spec.rows = spec.cols = kSide;
      spec.is_signed = false;
      spec.bits_stored = 12;
      spec.pixels = slice_pixels(s);
      spec.transfer_syntax = transfer_syntax;
      fixtures::write_fixture(paths[s], spec);
    }
    std::ofstream(dir / "complete") << "ok\n";
  }
  return paths;
}

size_t read_whole(const std::string& path, std::vector<char>& buf) {
  std::ifstream in(path, std::ios::binary);
  buf.resize(fs::file_size(path));
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  return static_cast<size_t>(in.gcount());
}

void warm(const std::vector<std::string>& paths) {
  std::vector<char> buf;
  for (const auto& p : paths) read_whole(p, buf);
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::char_traits<char>::length(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return 0;
}

// Makes VmHWM start again from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A bare Tcl event loop for the closures the loading thread posts.
struct EventLoop {
  EventLoop() {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    tk::init_post_to_ui();
  }
  ~EventLoop() { Tcl_DeleteInterp(interp); }
  Tcl_Interp* interp;
};

void BM_PlainRead(benchmark::State& state, const char* name, const char* ts) {
  const auto paths = series(name, ts);
  warm(paths);
  std::vector<char> buf;
  size_t bytes = 0;
  for (auto _ : state)
    for (const auto& p : paths) bytes += read_whole(p, buf);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WholeLoad(benchmark::State& state, const char* name, const char* ts) {
  static EventLoop loop;
  const auto paths = series(name, ts);
  warm(paths);
  double peak_ratio = 0;
  for (auto _ : state) {
    // Memory freed by an earlier load and kept by malloc would hide this
    // load's own growth.
    malloc_trim(0);
    Dicom_file DF;
    DF.ret_directory.emplace_back(std::make_shared<std::vector<std::string>>(paths));
    const long before_kb = status_kb("VmRSS:");
    reset_peak_rss();
    DF.open_dicom_file();
    while (DF.loading_thread_alive()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    const long peak_kb = status_kb("VmHWM:");
    if (DF.comp_num != kSlices || DF.i_data.size() != 1) state.SkipWithError("the load did not complete");
    peak_ratio = std::max(peak_ratio, (peak_kb - before_kb) * 1024.0 / (kPixelBytes + kFloatBytes));
  }
  state.counters["peak_rss_ratio"] = peak_ratio;  // load's peak RSS ÷ (pixel bytes + float images)
  state.counters["files"] = benchmark::Counter(double{kSlices} * state.iterations(), benchmark::Counter::kIsRate);
}

// One file's decode through the reader, and that time × 300 ÷ cores: what a
// load spreading the files over every core could reach.
void BM_DecodeOne(benchmark::State& state, const char* name, const char* ts) {
  const auto paths = series(name, ts);
  warm(paths);
  dicom::Reader reader;
  reader.read(paths[0]);  // the decoder process is started outside the timing
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(reader.read(paths[0]));
  const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  state.counters["series_ms_over_cores"] = one * kSlices / cores * 1000.0;
  state.counters["cores"] = cores;
}

}  // namespace

BENCHMARK_CAPTURE(BM_PlainRead, raw, "ct_raw", fixtures::ts::explicit_le)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeLoad, raw, "ct_raw", fixtures::ts::explicit_le)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOne, raw, "ct_raw", fixtures::ts::explicit_le)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainRead, j2k, "ct_j2k", fixtures::ts::jpeg2000_lossless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeLoad, j2k, "ct_j2k", fixtures::ts::jpeg2000_lossless)
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeOne, j2k, "ct_j2k", fixtures::ts::jpeg2000_lossless)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
