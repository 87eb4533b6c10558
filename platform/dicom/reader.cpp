#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/dicom/dicom_reader.h"
#include "platform/dicom/wire.h"

extern char** environ;

namespace dicom {
namespace {

constexpr int kChildChannel = 3;

using Clock = std::chrono::steady_clock;

// The decoder ended (or was killed) while it owed us a reply.
struct DecoderGone {};
struct DecoderTimedOut {};

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::string decoder_path() {
  if (const char* env = std::getenv("KORVEL_DECODER"); env && *env) return env;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path beside = self.parent_path() / "korvel_decoder";
  if (!ec && std::filesystem::exists(beside, ec)) return beside.string();
#ifdef KORVEL_DECODER_BUILD_PATH
  // Test and tool executables of a build tree live elsewhere than the program.
  if (std::filesystem::exists(KORVEL_DECODER_BUILD_PATH, ec)) return KORVEL_DECODER_BUILD_PATH;
#endif
  return beside.string();
}

struct Reader::Impl {
  pid_t pid = -1;  // also the decoder's process group
  int fd = -1;
  std::string temp_dir;  // the decoder's TMPDIR, removed with it
  std::chrono::milliseconds timeout{30000};
  size_t deaths = 0;

  ~Impl() { stop(); }

  void start() {
    std::string exe = decoder_path();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      throw ReadError("cannot create the decoder channel: " + errno_text(errno));
    // Room for a whole slice in flight: fewer wake-ups per reply.
    for (int end : sv) {
      int bytes = 1 << 20;
      setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      setsockopt(end, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // The child end must not already sit on the descriptor it is given as,
    // or the dup would keep its close-on-exec flag.
    if (sv[1] == kChildChannel) {
      int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, kChildChannel + 1);
      ::close(sv[1]);
      sv[1] = moved;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], kChildChannel);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 2, 1);  // stray output must not mix into replies
    posix_spawn_file_actions_addclosefrom_np(&fa, kChildChannel + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    // Its own process group, so that a kill also reaches the helper
    // programs GDCM starts; its own temporary folder for their files.
    posix_spawnattr_setpgroup(&attr, 0);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, flags);
    make_temp_dir();
    std::vector<std::string> env_strings;
    for (char** e = environ; e && *e; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_strings.emplace_back(*e);
    if (!temp_dir.empty()) env_strings.push_back("TMPDIR=" + temp_dir);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t child = -1;
    int rc = posix_spawn(&child, exe.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
      ::close(sv[0]);
      remove_temp_dir();
      throw ReadError("cannot start the decoder " + exe + ": " + errno_text(rc));
    }
    pid = child;
    fd = sv[0];
  }

  // Closes the channel (an idle decoder ends on that) and reaps the process,
  // killing it when it does not end promptly.
  void stop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (pid < 0) return;
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
      ended = waitpid(pid, nullptr, WNOHANG) != 0;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(-pid, SIGKILL);
    if (!ended) waitpid(pid, nullptr, 0);
    pid = -1;
    remove_temp_dir();
  }

  void make_temp_dir() {
    remove_temp_dir();
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-decoder-XXXXXX";
    if (mkdtemp(tmpl.data())) temp_dir = tmpl;
  }

  void remove_temp_dir() {
    if (temp_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(temp_dir, ec);
    temp_dir.clear();
  }

  // Reaps a decoder that has ended or must end, and says how it ended. One
  // that broke off its reply is given a moment to finish dying, so that the
  // signal which ended it is the one reported.
  std::string reap(bool force) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (pid < 0) return "it was not running";
    if (force) kill(-pid, SIGKILL);
    int status = 0;
    pid_t r = 0;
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
    pid = -1;
    remove_temp_dir();
    if (r < 0) return "it ended";
    if (WIFSIGNALED(status)) {
      const char* name = strsignal(WTERMSIG(status));
      return "it was ended by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (") + name + ")" : "");
    }
    return "it exited with status " + std::to_string(WEXITSTATUS(status));
  }

  bool alive() {
    if (pid < 0) return false;
    if (waitpid(pid, nullptr, WNOHANG) == 0) return true;
    kill(-pid, SIGKILL);
    pid = -1;  // reaped: it ended while idle
    remove_temp_dir();
    if (fd >= 0) ::close(fd);
    fd = -1;
    return false;
  }

  void send_all(const void* p, size_t n) {
    const auto* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw DecoderGone{};
      c += w;
      n -= static_cast<size_t>(w);
    }
  }

  void recv_all(void* p, size_t n, Clock::time_point deadline) {
    auto* c = static_cast<char*>(p);
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) throw DecoderTimedOut{};
      pollfd pfd{fd, POLLIN, 0};
      int pr = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (pr < 0 && errno == EINTR) continue;
      if (pr == 0) throw DecoderTimedOut{};
      if (pr < 0) throw DecoderGone{};
      ssize_t r = ::recv(fd, c, n, 0);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) throw DecoderGone{};
      c += r;
      n -= static_cast<size_t>(r);
    }
  }

  template <class T> T recv_value(Clock::time_point deadline) {
    T v;
    recv_all(&v, sizeof v, deadline);
    return v;
  }

  DicomFile exchange(const std::string& path, Clock::time_point deadline) {
    uint32_t len = static_cast<uint32_t>(path.size());
    send_all(&len, sizeof len);
    send_all(path.data(), path.size());
    uint32_t status = recv_value<uint32_t>(deadline);
    if (status == wire::error) {
      uint32_t n = recv_value<uint32_t>(deadline);
      if (n > (1u << 20)) throw DecoderGone{};
      std::string msg(n, '\0');
      recv_all(msg.data(), n, deadline);
      throw ReadError("cannot read " + path + ": " + msg);
    }
    if (status != wire::ok) throw DecoderGone{};
    uint64_t meta_len = recv_value<uint64_t>(deadline);
    if (meta_len > (uint64_t{1} << 32)) throw DecoderGone{};
    std::string meta(meta_len, '\0');
    recv_all(meta.data(), meta.size(), deadline);
    uint64_t pixel_len = recv_value<uint64_t>(deadline);
    if (pixel_len > (uint64_t{4} << 30)) throw DecoderGone{};
    // The pixels land straight in the buffer the image and the Pixel Data
    // element share.
    std::shared_ptr<arr::Buffer> pixels;
    if (pixel_len > 0) {
      pixels = std::make_shared<arr::Buffer>(static_cast<size_t>(pixel_len));
      recv_all(pixels->data(), pixels->size(), deadline);
    }
    return wire::decode_file(meta, std::move(pixels));
  }

  DicomFile read(const std::string& given) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(given, ec);
    std::string path = ec ? given : abs.string();
    if (path.size() > (1u << 20)) throw ReadError("cannot read " + given + ": the path is too long");
    if (!alive()) start();
    Clock::time_point deadline = Clock::now() + timeout;
    try {
      return exchange(path, deadline);
    } catch (const DecoderGone&) {
      ++deaths;
      throw ReadError("cannot read " + given + ": the decoder process died on it (" + reap(false) + ")");
    } catch (const DecoderTimedOut&) {
      ++deaths;
      reap(true);
      throw ReadError("cannot read " + given + ": the decoder took longer than " +
                      std::to_string(timeout.count()) + " ms and was stopped");
    }
  }
};

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;

DicomFile Reader::read(const std::string& path) { return impl_->read(path); }
void Reader::set_timeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }
size_t Reader::decoder_deaths() const { return impl_->deaths; }

}  // namespace dicom
