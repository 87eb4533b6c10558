// korvel_decoder: the process that forks the decoders of dicom::Reader (see
// decoder_pool.h). It builds GDCM's dictionaries once, then takes fork and
// reap requests on descriptor 3 until the program closes its end. Each
// decoder it forks reads requests (a file path) on its own channel and
// answers each with the decoded file or an error message (see wire.h), until
// the reader closes its end. GDCM may abort a decoder on a malformed file;
// the reader reports that file as unreadable and takes a new decoder.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmTrace.h>

#include "platform/dicom/file_decoder.h"
#include "platform/dicom/wire.h"

// GDCM sizes OpenJPEG's thread pool by this count and builds the pool anew
// each time it probes or decodes a stream, which it does even for files that
// are not JPEG 2000: on 15 CPUs that cost 30 to 60 ms per small file against
// 5 ms with one thread. The decoder's definition takes the place of
// OpenJPEG's; slices are small enough to decode on one thread.
extern "C" int opj_get_num_cpus(void) { return 1; }

// GDCM hands JPEG streams its own codec refuses to an external decoder
// program through system(). On a damaged stream that program takes
// gigabytes and minutes; this definition takes the place of the C library's
// so that it runs capped (512 MiB, 1 s of CPU: a slice needs a few MiB and
// milliseconds), and the reader kills the whole process group on a timeout.
// KORVEL_DECODER_NO_HELPERS=1 refuses the helper altogether (the fuzz build
// sets it: the helper is not our code and costs a second per damaged stream).
extern "C" int system(const char* command) {
  if (!command) return 1;
  if (const char* no = std::getenv("KORVEL_DECODER_NO_HELPERS"); no && std::strcmp(no, "1") == 0) return 127 << 8;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    rlimit as{rlim_t{512} << 20, rlim_t{512} << 20};
    setrlimit(RLIMIT_AS, &as);
    rlimit cpu{1, 1};
    setrlimit(RLIMIT_CPU, &cpu);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_DECODER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_DECODER_ASAN 1
#endif

#ifndef KORVEL_DECODER_ASAN
// GDCM holds a slice's bytes twice while it decodes (the file's pixel data
// and its codec's output), in buffers of its own. From the heap they come
// and go at its top, which the allocator gives back to the system after each
// file and faults in again for the next: a few hundred page faults a file,
// more than half of the decoder's time. Here blocks of that size are mapped
// once and taken again for the next file; a few idle ones are kept.
namespace {

constexpr std::size_t kLargeBytes = std::size_t{128} << 10;
constexpr std::size_t kStep = std::size_t{64} << 10;
constexpr int kSlots = 8;
constexpr int kKeptIdle = 3;
// What a damaged header makes GDCM allocate is not kept.
constexpr std::size_t kKeptAtMost = std::size_t{32} << 20;

struct LargeBlock {
  void* p = nullptr;
  std::size_t bytes = 0;
  bool live = false;
};

std::mutex g_large_mu;
LargeBlock g_large[kSlots];
std::atomic<int> g_large_live{0};

void* large_new(std::size_t n) {
  const std::size_t bytes = (n + kStep - 1) / kStep * kStep;
  std::lock_guard lock(g_large_mu);
  for (LargeBlock& b : g_large)
    if (b.p && !b.live && b.bytes == bytes) {
      b.live = true;
      ++g_large_live;
      return b.p;
    }
  LargeBlock* slot = nullptr;
  int idle = 0;
  for (LargeBlock& b : g_large) {
    if (!b.p && !slot) slot = &b;
    if (b.p && !b.live) ++idle;
  }
  // Too many idle blocks of other sizes: one goes back to the system.
  for (LargeBlock& b : g_large)
    if ((idle >= kKeptIdle || !slot) && b.p && !b.live) {
      munmap(b.p, b.bytes);
      b = LargeBlock{};
      slot = &b;
      --idle;
      break;
    }
  if (!slot) return nullptr;  // every slot in use: the heap serves it
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  *slot = LargeBlock{p, bytes, true};
  ++g_large_live;
  return p;
}

bool large_delete(void* p) {
  if (g_large_live.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(g_large_mu);
  for (LargeBlock& b : g_large)
    if (b.p == p && b.live) {
      b.live = false;
      --g_large_live;
      if (b.bytes > kKeptAtMost) {
        munmap(b.p, b.bytes);
        b = LargeBlock{};
      }
      return true;
    }
  return false;
}

}  // namespace

void* operator new(std::size_t n) {
  if (n >= kLargeBytes)
    if (void* p = large_new(n)) return p;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
  if (p && !large_delete(p)) std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace {

constexpr int kChannel = 3;  // the forking process's control channel, then each decoder's own

bool read_all(void* p, size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::read(kChannel, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(const void* p, size_t n) {
  const auto* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(kChannel, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

template <class T> bool write_value(T v) { return write_all(&v, sizeof v); }

// Test hooks, active only when the reader's tests ask for them: a file that
// starts with one of these words makes this process die or hang, as GDCM can
// on a malformed file.
void run_test_hooks(const std::string& path) {
  static const bool enabled = [] {
    const char* e = std::getenv("KORVEL_DECODER_TEST_HOOKS");
    return e && std::strcmp(e, "1") == 0;
  }();
  if (!enabled) return;
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  std::string word(head, static_cast<size_t>(in.gcount()));
  if (word.rfind("KORVEL-ABORT", 0) == 0) std::abort();
  if (word.rfind("KORVEL-HANG", 0) == 0) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool reply_error(const std::string& message) {
  return write_value<uint32_t>(dicom::wire::error) && write_value<uint32_t>(static_cast<uint32_t>(message.size())) &&
         write_all(message.data(), message.size());
}

// GDCM's own complaint about the latest file, shortened to its last line.
std::string last_gdcm_line(std::ostringstream& log) {
  std::string s = log.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t nl = s.rfind('\n');
  if (nl != std::string::npos) s = s.substr(nl + 1);
  if (s.size() > 300) s.resize(300);
  return s;
}

}  // namespace


// GDCM allocates whatever length a damaged header declares (up to 4 GiB) and
// fills it, which takes seconds; a cap on the address space turns that into
// a quick allocation failure. The sanitizer build caps allocations through
// ASAN_OPTIONS instead, since its shadow memory needs the address space.
void limit_address_space() {
#ifndef KORVEL_DECODER_ASAN
  constexpr rlim_t kLimit = rlim_t{3} << 30;
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) == 0 && (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > kLimit)) {
    r.rlim_cur = kLimit;
    setrlimit(RLIMIT_AS, &r);
  }
#endif
}

namespace {

// One decoder: serves its channel until the reader closes it.
int serve() {
  // The codec libraries' own large buffers (OpenJPEG's, from malloc) go back
  // to the system after each file instead of staying in a heap grown to
  // their high-water mark, in fifteen decoders at once. The decoded image
  // takes the same pages file after file.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  arr::BlockArena reused(0, false);
  arr::ArenaScope scope(reused);
  // GDCM's warnings and errors go into the reply, not onto the viewer's
  // standard error.
  std::ostringstream gdcm_log;
  gdcm::Trace::SetStream(gdcm_log);
  // The pixels of the latest reply, where a reader in address mode copies
  // them from; they must stay until the next request.
  dicom::DicomFile latest;
  for (;;) {
    uint32_t len = 0;
    if (!read_all(&len, sizeof len)) return 0;
    if (len > (1u << 20)) return 1;
    std::string path(len, '\0');
    uint8_t mode = 0;
    if (!read_all(path.data(), len) || !read_all(&mode, 1)) return 0;
    latest = dicom::DicomFile{};
    gdcm_log.str("");
    gdcm_log.clear();

    bool sent;
    try {
      run_test_hooks(path);
      dicom::HighBits high;
      latest = dicom::decode_with_gdcm(path, &high);
      const dicom::DicomFile& f = latest;
      std::string meta = dicom::wire::encode_file(f);
      size_t pixel_bytes = f.pixels ? f.pixels->size() * arr::dtype_size(f.pixels->dtype()) : 0;
      sent = write_value<uint32_t>(dicom::wire::ok) && write_value<uint64_t>(meta.size()) &&
             write_all(meta.data(), meta.size()) && write_value<uint64_t>(pixel_bytes);
      if (sent && pixel_bytes > 0) {
        if (mode == dicom::wire::address)
          sent = write_value<uint64_t>(reinterpret_cast<uintptr_t>(f.pixels->bytes()));
        else
          sent = write_all(f.pixels->bytes(), pixel_bytes);
        sent = sent && write_value<uint8_t>(high.unused) && write_value<uint8_t>(high.sign ? 1 : 0);
      }
    } catch (const std::exception& e) {
      std::string msg = e.what();
      std::string gdcm_says = last_gdcm_line(gdcm_log);
      if (!gdcm_says.empty()) msg += " (GDCM: " + gdcm_says + ")";
      sent = reply_error(msg);
    }
    if (!sent) return 0;
  }
}

// Forks one decoder on the channel end that came with the request.
dicom::wire::ControlReply fork_decoder(const dicom::wire::ControlRequest& req, int channel) {
  dicom::wire::ControlReply reply;
  const pid_t self = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    reply.result = -errno;
    return reply;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // A decoder whose program is gone has nobody to answer; it must not
    // linger on a file that takes long.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self) _exit(0);
    if (dup2(channel, kChannel) < 0) _exit(1);
    ::close(channel);
    if (req.temp_dir[0]) setenv("TMPDIR", req.temp_dir, 1);
    // On a thread of its own the decoder allocates from an arena of its
    // own, instead of writing into (and so copying) the heap pages it shares
    // with this process.
    int rc = 0;
    std::thread([&] { rc = serve(); }).join();
    _exit(rc);
  }
  setpgid(pid, pid);  // also here, so that a kill right after the reply reaches it
  reply.result = pid;
  return reply;
}

dicom::wire::ControlReply reap(const dicom::wire::ControlRequest& req) {
  dicom::wire::ControlReply reply;
  const pid_t pid = req.pid;
  if (req.force) kill(-pid, SIGKILL);
  int status = 0;
  pid_t r = 0;
  // One that broke off its reply is given a moment to finish dying, so that
  // the signal which ended it is the one reported.
  for (int i = 0; i < 500 && r == 0; ++i) {
    r = waitpid(pid, &status, WNOHANG);
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (r < 0 && errno == EINTR) r = 0;
  }
  if (r == 0) {
    kill(-pid, SIGKILL);
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
  }
  kill(-pid, SIGKILL);  // helpers it left behind
  reply.result = r < 0 ? -errno : 0;
  reply.status = status;
  return reply;
}

// The decoders forked and not yet reaped, with the temporary folder each was
// given. The program removes a folder when it reaps its decoder; when the
// program itself ends without that (killed, say), this process ends the rest
// of them and removes their folders, so that nothing is left in the
// temporary folder.
std::map<pid_t, std::string> running_decoders;

void end_running_decoders() {
  for (const auto& [pid, dir] : running_decoders) kill(-pid, SIGKILL);
  for (const auto& [pid, dir] : running_decoders) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  running_decoders.clear();
}

}  // namespace

int main() {
  limit_address_space();
  gdcm::Trace::SetDebug(false);
  gdcm::Trace::SetWarning(false);
  gdcm::Trace::SetError(true);
  // Built here once, so that every decoder forked from this process shares
  // the dictionaries instead of building its own.
  gdcm::Global::GetInstance().GetDicts().GetDictEntry(gdcm::Tag(0x0010, 0x0010));

  for (;;) {
    dicom::wire::ControlRequest req;
    int channel = -1;
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{&req, sizeof req};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(kChannel, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // the program closed its end
      end_running_decoders();
      return 0;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&channel, CMSG_DATA(c), sizeof channel);
    dicom::wire::ControlReply reply;
    req.temp_dir[sizeof req.temp_dir - 1] = '\0';
    if (static_cast<size_t>(n) != sizeof req) reply.result = -EINVAL;
    else if (req.op == dicom::wire::op_fork && channel >= 0) {
      reply = fork_decoder(req, channel);
      if (reply.result > 0) running_decoders[static_cast<pid_t>(reply.result)] = req.temp_dir;
    } else if (req.op == dicom::wire::op_reap && req.pid > 0) {
      reply = reap(req);
      running_decoders.erase(req.pid);
    } else {
      reply.result = -EINVAL;
    }
    if (channel >= 0) ::close(channel);
    if (send(kChannel, &reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply) {
      end_running_decoders();
      return 0;
    }
  }
}
