// Loading a series of 300 CT slices of 512 × 512, 16 bits, against the floors
// it stands on, in one run:
//   - the plain read of the files from the page cache (what `cat` does);
//   - the whole load through the loading thread until every row is appended,
//     in a fresh process (one child process per measured load, so that the
//     first touch of the memory a load keeps is paid as a user pays it) and
//     warm (a load after a clear in the same child);
//   - the same series stored as JPEG-LS and JPEG 2000 lossless, against one
//     file's decode time × files ÷ cores;
//   - the peak memory of a load, its decoder processes included (their
//     proportional private memory), over the bytes it must keep (stored
//     pixels + 32-bit float images);
//   - what the kernel alone takes to map and zero those bytes in a fresh
//     process (the part of a fresh load no loader can avoid);
//   - the longest event handler that a load runs on the event loop (and, for
//     comparison, how late a 1 ms timer fired, which on a busy machine
//     includes waiting for a core).
// Each BM_Load* iteration is one round of interleaved repetitions (plain read,
// then the child's loads), and the counters are the medians over the rounds;
// the summary after the benchmarks gives the ratios against the goals.
// The series are generated once into a cache folder ($KORVEL_BENCH_CACHE, or
// /tmp/korvel_load_bench) and read before timing, so the page cache is warm.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dicom/decoder_pool.h"
#include "platform/dicom/file_decoder.h"
#include "platform/tk/post_to_ui.h"
#include "study_store/dicom_file.h"
#include "tests/support/dicom_fixtures.h"

extern char** environ;

// As in the decoder: OpenJPEG decodes each file on one thread, so that the
// floor is one file's decode on one core.
extern "C" int opj_get_num_cpus(void) { return 1; }

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSlices = 300;
constexpr int kSide = 512;
constexpr double kPixelBytes = double{kSlices} * kSide * kSide * 2;
constexpr double kFloatBytes = double{kSlices} * kSide * kSide * 4;

struct SeriesKind {
  const char* name;
  const char* transfer_syntax;
};
const std::map<std::string, SeriesKind> kSeries = {
    {"raw", {"ct_raw", fixtures::ts::explicit_le}},
    {"jls", {"ct_jls", fixtures::ts::jpeg_ls_lossless}},
    {"j2k", {"ct_j2k", fixtures::ts::jpeg2000_lossless}},
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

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

std::vector<std::string> series(const std::string& kind) {
  const SeriesKind& k = kSeries.at(kind);
  const fs::path dir = fs::path(cache_root()) / k.name;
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
      spec.transfer_syntax = k.transfer_syntax;
      fixtures::write_fixture(paths[s], spec);
    }
    std::ofstream(dir / "complete") << "ok\n";
  }
  return paths;
}

// The plain read: every file read whole into one reused buffer.
double plain_read_ms(const std::vector<std::string>& paths) {
  static std::vector<char> buf(4 << 20);
  const auto start = Clock::now();
  size_t bytes = 0;
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t r;
    while ((r = ::read(fd, buf.data(), buf.size())) > 0) bytes += static_cast<size_t>(r);
    ::close(fd);
  }
  benchmark::DoNotOptimize(bytes);
  return ms_since(start);
}

// ---- the child process: loads in a process of its own ----------------------

long status_kb(pid_t pid, const char* field) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return 0;
}

// The decoder processes: every descendant of this process.
std::vector<pid_t> child_pids() {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
      std::string s((std::istreambuf_iterator<char>(st)), {});
      const size_t close = s.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(s.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(d);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    pid_t up = ppid;
    for (int depth = 0; up > 1 && depth < 8; ++depth) {
      if (up == getpid()) {
        out.push_back(pid);
        break;
      }
      auto it = parent.find(up);
      up = it == parent.end() ? 0 : it->second;
    }
  }
  return out;
}

// Private memory of a process, shared pages split among their sharers
// (the decoders share what they inherit from the process they are forked
// from).
long private_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long kb = 0;
  while (std::getline(in, line))
    if (line.rfind("Pss_Anon:", 0) == 0 || line.rfind("Pss_Shmem:", 0) == 0) kb += std::atol(line.c_str() + 10);
  return kb;
}

// CPU seconds of a process (user + system) from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
  std::ifstream st(pid ? "/proc/" + std::to_string(pid) + "/stat" : std::string("/proc/self/stat"));
  std::string s((std::istreambuf_iterator<char>(st)), {});
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  double ut = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) ut = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (ut + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double process_tree_cpu() {
  double cpu = cpu_seconds(0);
  for (pid_t p : child_pids()) cpu += cpu_seconds(p);
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);  // decoders that have ended
  cpu += ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  return cpu;
}

// Samples the private memory of the decoder processes while a load runs.
class DecoderMemorySampler {
 public:
  DecoderMemorySampler() : thread_([this] { run(); }) {}
  ~DecoderMemorySampler() {
    stop_ = true;
    thread_.join();
  }
  long peak_kb() const { return peak_kb_; }

 private:
  void run() {
    std::vector<pid_t> pids;
    for (int round = 0; !stop_; ++round) {
      if (round % 10 == 0) pids = child_pids();
      long sum = 0;
      for (pid_t p : pids) sum += private_kb(p);
      peak_kb_ = std::max(peak_kb_.load(), sum);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_kb_{0};
  std::thread thread_;
};

// The longest time between two firings of a 1 ms timer on the event loop.
struct StallWatch {
  Clock::time_point last = Clock::now();
  double worst_ms = 0;
  Tcl_TimerToken token = nullptr;
  void start() {
    last = Clock::now();
    worst_ms = 0;
    token = Tcl_CreateTimerHandler(1, tick, this);
  }
  void stop() { Tcl_DeleteTimerHandler(token); }
  static void tick(ClientData cd) {
    auto* w = static_cast<StallWatch*>(cd);
    const double gap = ms_since(w->last);
    w->worst_ms = std::max(w->worst_ms, gap - 1.0);
    w->last = Clock::now();
    w->token = Tcl_CreateTimerHandler(1, tick, w);
  }
};

// One load of the series through Dicom_file, from open_dicom_file until the
// last row is appended; the store is cleared (destroyed) afterwards, outside
// the timing.
struct LoadFigures {
  double ms = 0, cpu_pct = 0;
  double handler_ms = 0;      // the longest event handler a load ran on the event loop, in CPU time
  double handler_wall_ms = 0;  // the same in wall time (preemption on a busy machine included)
  double stall_ms = 0;    // the latest a 1 ms timer fired (scheduling on a busy machine included)
  bool ok = false;
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

LoadFigures load_once(const std::vector<std::string>& paths) {
  LoadFigures f;
  auto DF = std::make_unique<Dicom_file>();
  DF->ret_directory.emplace_back(std::make_shared<std::vector<std::string>>(paths));
  StallWatch watch;
  const double cpu0 = process_tree_cpu();
  const auto start = Clock::now();
  watch.start();
  DF->open_dicom_file();
  while (DF->loading_thread_alive()) {
    const auto t = Clock::now();
    const double cpu = thread_cpu_ms();
    if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
      f.handler_ms = std::max(f.handler_ms, thread_cpu_ms() - cpu);
      f.handler_wall_ms = std::max(f.handler_wall_ms, ms_since(t));
    } else {
      Tcl_Time wait{0, 1000};
      Tcl_WaitForEvent(&wait);
    }
  }
  f.ms = ms_since(start);
  watch.stop();
  f.cpu_pct = (process_tree_cpu() - cpu0) / (f.ms / 1000.0) * 100.0;
  f.stall_ms = watch.worst_ms;
  f.ok = DF->comp_num == kSlices && DF->i_data.size() == 1;
  return f;
}

// The kernel's part of a fresh load: mapping and zeroing the bytes a load
// keeps, in huge pages, on every core at once.
double first_touch_ms() {
  const size_t bytes = static_cast<size_t>(kPixelBytes + kFloatBytes);
  const size_t huge = size_t{2} << 20;
  void* map = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) return 0;
  auto* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(map) + huge - 1) / huge * huge);
  madvise(base, bytes, MADV_HUGEPAGE);
  const unsigned n = cores();
  const size_t per = (bytes / n + huge - 1) / huge * huge;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < n; ++i)
    threads.emplace_back([=] {
      const size_t at = std::min(bytes, i * per), len = std::min(bytes - at, per);
      if (len > 0) madvise(base + at, len, MADV_POPULATE_WRITE);
    });
  for (auto& t : threads) t.join();
  const double ms = ms_since(start);
  munmap(map, bytes + huge);
  return ms;
}

// Child modes: "time" (a fresh load, then two more after a clear each),
// "touch" (first_touch_ms) and
// "memory" (one fresh load with the peak memory measured). Prints its figures
// as key=value lines on descriptor 3.
int child_main(const std::string& kind, const std::string& mode, bool decoders_ready) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  tk::init_post_to_ui();
  const auto paths = series(kind);
  // As the program does at start-up; a user drops files seconds later.
  if (decoders_ready) {
    dicom::start_decoders_ahead();
    dicom::wait_for_decoders_started();
  }
  std::ostringstream out;
  if (mode == "touch") {
    out << "ok=1\ntouch_ms=" << first_touch_ms() << "\n";
  } else if (mode == "memory") {
    const long before_kb = status_kb(0, "VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM starts again from here
    LoadFigures f;
    long decoders_kb = 0;
    {
      DecoderMemorySampler sampler;
      f = load_once(paths);
      decoders_kb = sampler.peak_kb();
    }
    const long peak_kb = status_kb(0, "VmHWM:");
    out << "ok=" << f.ok << "\n"
        << "viewer_mb=" << (peak_kb - before_kb) / 1024.0 << "\n"
        << "decoders_mb=" << decoders_kb / 1024.0 << "\n"
        << "peak_ratio=" << (peak_kb - before_kb + decoders_kb) * 1024.0 / (kPixelBytes + kFloatBytes) << "\n";
  } else {
    LoadFigures fresh = load_once(paths);
    LoadFigures second = load_once(paths);
    LoadFigures third = load_once(paths);
    out << "ok=" << (fresh.ok && second.ok && third.ok) << "\n"
        << "fresh_ms=" << fresh.ms << "\n"
        << "fresh_cpu=" << fresh.cpu_pct << "\n"
        << "warm_ms=" << third.ms << "\n"
        << "handler_ms=" << std::max({fresh.handler_ms, second.handler_ms, third.handler_ms}) << "\n"
        << "handler_wall_ms=" << std::max({fresh.handler_wall_ms, second.handler_wall_ms, third.handler_wall_ms})
        << "\n"
        << "stall_ms=" << std::max({fresh.stall_ms, second.stall_ms, third.stall_ms}) << "\n";
  }
  const std::string s = out.str();
  if (write(3, s.data(), s.size()) < 0) return 1;
  Tcl_DeleteInterp(interp);
  return 0;
}

// Runs this program as a child in the given mode and parses its figures.
std::map<std::string, double> run_child(const std::string& kind, const std::string& mode, bool decoders_ready) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string ready = decoders_ready ? "ready" : "cold";
  char* argv[] = {exe.data(), const_cast<char*>("--load-child"), const_cast<char*>(kind.c_str()),
                  const_cast<char*>(mode.c_str()), ready.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);  // the loader's lines
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t r;
  while (rc == 0 && (r = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  std::map<std::string, double> figures;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (size_t eq = line.find('='); eq != std::string::npos) figures[line.substr(0, eq)] = std::atof(line.c_str() + eq + 1);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) figures["ok"] = 0;
  return figures;
}

// ---- the benchmarks ----------------------------------------------------------

// Medians that the summary compares with the goals.
std::map<std::string, double> g_figures;

void warm_cache(const std::vector<std::string>& paths) {
  for (int i = 0; i < 2; ++i) plain_read_ms(paths);
}

// One file's decode with GDCM in this process, median of several.
double decode_one_ms(const std::string& path) {
  std::vector<double> times;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(dicom::decode_with_gdcm(path));
    times.push_back(ms_since(start));
  }
  return median(times);
}

// The whole series decoded with GDCM on every core at once, in this process
// and with nothing else of a load: what the machine's cores give when all of
// them decode (shared caches, memory and clock), median of three.
double decode_all_cores_ms(const std::vector<std::string>& paths) {
  std::vector<double> times;
  for (int round = 0; round < 3; ++round) {
    std::atomic<size_t> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores(); ++t)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < paths.size();) benchmark::DoNotOptimize(dicom::decode_with_gdcm(paths[i]));
      });
    for (auto& t : threads) t.join();
    times.push_back(ms_since(start));
  }
  return median(times);
}

void BM_DecodeFloor(benchmark::State& state, const char* kind) {
  const auto paths = series(kind);
  warm_cache(paths);
  double one = 0;
  for (auto _ : state) {
    one = decode_one_ms(paths[kSlices / 2]);
    state.SetIterationTime(one / 1000.0);
  }
  const double floor = one * kSlices / cores();
  state.counters["one_file_ms"] = one;
  state.counters["floor_ms"] = floor;
  g_figures[std::string(kind) + "_floor_ms"] = floor;
}

// The uncompressed series: plain read, fresh and warm loads, interleaved.
void BM_LoadUncompressed(benchmark::State& state) {
  const auto paths = series("raw");
  warm_cache(paths);
  std::vector<double> plain, fresh, warm, cpu, handler, stall, cold, touch;
  bool ok = true;
  for (auto _ : state) {
    std::vector<double> reads;
    for (int i = 0; i < 5; ++i) reads.push_back(plain_read_ms(paths));
    plain.push_back(median(reads));
    auto f = run_child("raw", "time", true);
    ok = ok && f["ok"] == 1;
    fresh.push_back(f["fresh_ms"]);
    warm.push_back(f["warm_ms"]);
    cpu.push_back(f["fresh_cpu"]);
    handler.push_back(f["handler_ms"]);
    stall.push_back(f["stall_ms"]);
    auto c = run_child("raw", "time", false);
    ok = ok && c["ok"] == 1;
    cold.push_back(c["fresh_ms"]);
    touch.push_back(run_child("raw", "touch", false)["touch_ms"]);
    state.SetIterationTime(f["fresh_ms"] / 1000.0);
  }
  if (!ok) state.SkipWithError("a load did not complete");
  auto mem = run_child("raw", "memory", true);
  const double p = median(plain);
  state.counters["plain_read_ms"] = p;
  state.counters["fresh_ms"] = median(fresh);
  state.counters["fresh_decoders_cold_ms"] = median(cold);
  state.counters["first_touch_ms"] = median(touch);
  state.counters["fresh_cpu_pct"] = median(cpu);
  state.counters["warm_ms"] = median(warm);
  state.counters["fresh_ratio"] = median(fresh) / p;
  state.counters["warm_ratio"] = median(warm) / p;
  state.counters["peak_mem_ratio"] = mem["peak_ratio"];
  state.counters["decoders_mb"] = mem["decoders_mb"];
  state.counters["handler_ms"] = *std::max_element(handler.begin(), handler.end());
  state.counters["timer_late_ms"] = *std::max_element(stall.begin(), stall.end());
  g_figures["plain_ms"] = p;
  g_figures["fresh_ms"] = median(fresh);
  g_figures["fresh_cold_ms"] = median(cold);
  g_figures["touch_ms"] = median(touch);
  g_figures["warm_ms"] = median(warm);
  g_figures["raw_peak_ratio"] = mem["peak_ratio"];
  g_figures["raw_handler_ms"] = state.counters["handler_ms"];
  g_figures["raw_stall_ms"] = state.counters["timer_late_ms"];
}

// A compressed series: fresh loads against the decode floor.
void BM_LoadCompressed(benchmark::State& state, const char* kind) {
  const auto paths = series(kind);
  warm_cache(paths);
  const double one = decode_one_ms(paths[kSlices / 2]);
  const double floor = one * kSlices / cores();
  const double all_cores = decode_all_cores_ms(paths);
  std::vector<double> load, warm, cpu, handler, stall;
  bool ok = true;
  for (auto _ : state) {
    auto f = run_child(kind, "time", true);
    ok = ok && f["ok"] == 1;
    load.push_back(f["fresh_ms"]);
    warm.push_back(f["warm_ms"]);
    cpu.push_back(f["fresh_cpu"]);
    handler.push_back(f["handler_ms"]);
    stall.push_back(f["stall_ms"]);
    state.SetIterationTime(f["fresh_ms"] / 1000.0);
  }
  if (!ok) state.SkipWithError("a load did not complete");
  auto mem = run_child(kind, "memory", true);
  state.counters["load_ms"] = median(load);
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = median(load) / floor;
  state.counters["warm_ms"] = median(warm);
  state.counters["warm_ratio"] = median(warm) / floor;
  state.counters["cpu_pct"] = median(cpu);
  // The CPU time the load spent per file (viewer and decoders), against one
  // file's decode alone: the load's own overhead, whatever share of the
  // cores the machine gave it.
  const double work = median(cpu) / 100.0 * median(load) / kSlices / one;
  state.counters["work_per_file_ratio"] = work;
  state.counters["peak_mem_ratio"] = mem["peak_ratio"];
  state.counters["handler_ms"] = *std::max_element(handler.begin(), handler.end());
  state.counters["timer_late_ms"] = *std::max_element(stall.begin(), stall.end());
  g_figures[std::string(kind) + "_ms"] = median(load);
  g_figures[std::string(kind) + "_warm_ms"] = median(warm);
  g_figures[std::string(kind) + "_run_floor_ms"] = floor;
  g_figures[std::string(kind) + "_all_cores_ms"] = all_cores;
  state.counters["all_cores_decode_ms"] = all_cores;
  g_figures[std::string(kind) + "_cpu"] = median(cpu);
  g_figures[std::string(kind) + "_work"] = work;
  g_figures[std::string(kind) + "_peak_ratio"] = mem["peak_ratio"];
  g_figures[std::string(kind) + "_handler_ms"] = state.counters["handler_ms"];
  g_figures[std::string(kind) + "_stall_ms"] = state.counters["timer_late_ms"];
}
void print_goals() {
  auto has = [](const char* k) { return g_figures.count(k) > 0; };
  auto line = [](const char* what, double value, const char* unit, double goal, bool lower_is_met = true) {
    const bool met = lower_is_met ? value <= goal : value >= goal;
    std::printf("  %-58s %9.2f%-3s goal %s %.2f%-3s %s\n", what, value, unit, lower_is_met ? "<=" : ">=", goal, unit,
                met ? "met" : "NOT MET");
  };
  std::printf("\nGoals (medians of interleaved rounds, %u cores):\n", cores());
  if (has("plain_ms")) {
    const double p = g_figures["plain_ms"];
    std::printf("  plain read %.1f ms, fresh load %.1f ms (decoders started by the load: %.1f ms), warm %.1f ms\n", p,
                g_figures["fresh_ms"], g_figures["fresh_cold_ms"], g_figures["warm_ms"]);
    line("uncompressed, fresh process ÷ plain read", g_figures["fresh_ms"] / p, "x", 3.0);
    std::printf("    (of which the kernel's mapping and zeroing of the %.0f MB a load keeps, on every core at once:\n"
                "     %.1f ms = %.2fx the plain read, the same in any fresh process)\n",
                (kPixelBytes + kFloatBytes) / 1e6, g_figures["touch_ms"], g_figures["touch_ms"] / p);
    line("uncompressed, warm ÷ plain read", g_figures["warm_ms"] / p, "x", 2.0);
    line("uncompressed, peak memory ÷ (pixels + floats)", g_figures["raw_peak_ratio"], "x", 1.1);
    line("uncompressed, longest event handler of the load", g_figures["raw_handler_ms"], "ms", 10.0);
    std::printf("    (a 1 ms timer fired at most %.1f ms late, the machine's scheduling included)\n",
                g_figures["raw_stall_ms"]);
  }
  for (const char* kind : {"jls", "j2k"}) {
    const std::string k = kind;
    if (!g_figures.count(k + "_ms")) continue;
    std::printf("  %s: load in a fresh process %.1f ms at %.0f %% CPU, after a clear %.1f ms (%.2fx), floor %.1f ms\n",
                kind, g_figures[k + "_ms"], g_figures[k + "_cpu"], g_figures[k + "_warm_ms"],
                g_figures[k + "_warm_ms"] / g_figures[k + "_run_floor_ms"], g_figures[k + "_run_floor_ms"]);
    line((k + ", fresh load ÷ (one decode × files ÷ cores)").c_str(), g_figures[k + "_ms"] / g_figures[k + "_run_floor_ms"],
         "x", 1.2);
    std::printf("    (CPU time per file ÷ one decode: %.2fx; the load had %.0f %% of the %u cores)\n",
                g_figures[k + "_work"], g_figures[k + "_cpu"], cores());
    std::printf("    (the series decoded on every core at once, nothing else of a load: %.1f ms = %.2fx the floor;\n"
                "     the fresh load ÷ that: %.2fx, after a clear: %.2fx)\n",
                g_figures[k + "_all_cores_ms"], g_figures[k + "_all_cores_ms"] / g_figures[k + "_run_floor_ms"],
                g_figures[k + "_ms"] / g_figures[k + "_all_cores_ms"],
                g_figures[k + "_warm_ms"] / g_figures[k + "_all_cores_ms"]);
    line((k + ", peak memory ÷ (pixels + floats)").c_str(), g_figures[k + "_peak_ratio"], "x", 1.1);
    line((k + ", longest event handler of the load").c_str(), g_figures[k + "_handler_ms"], "ms", 10.0);
    std::printf("    (a 1 ms timer fired at most %.1f ms late)\n", g_figures[k + "_stall_ms"]);
  }
  std::fflush(stdout);
}

}  // namespace

BENCHMARK_CAPTURE(BM_DecodeFloor, raw, "raw")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeFloor, jls, "jls")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeFloor, j2k, "j2k")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadUncompressed)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCompressed, jls, "jls")->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCompressed, j2k, "j2k")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--load-child") == 0)
    return child_main(argv[2], argv[3], std::strcmp(argv[4], "ready") == 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_goals();
  return 0;
}
