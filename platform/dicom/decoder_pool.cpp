#include "platform/dicom/decoder_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dicom/dicom_reader.h"
#include "platform/dicom/wire.h"

extern char** environ;

namespace dicom {
namespace {

using Clock = std::chrono::steady_clock;
// Descriptor number on which the spawned process finds its control channel.
constexpr int kChildChannel = 3;

std::string errno_text(int e) { return std::strerror(e); }

// hardware_concurrency may report 0, which counts as 1; a machine with 64 threads gets 16.
unsigned default_count() { return std::min(std::max(1u, std::thread::hardware_concurrency()), 16u); }

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-decoder-XXXXXX";
  // mkdtemp fills in the X characters in place. An empty result means there is no folder, and
  // remove_temp_dir accepts that.
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void remove_temp_dir(std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Cleared even if removal failed, so a second call does nothing.
  dir.clear();
}

// Expects a wait status of a process that has ended: signal 9 gives "it was ended by signal 9
// (Killed)".
std::string describe(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return "it was ended by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (") + name + ")" : "");
  }
  return "it exited with status " + std::to_string(WEXITSTATUS(status));
}

// The forking process and its control channel. Requests are answered one at
// a time, in the order they are made.
class Forker {
 public:
  ~Forker() { stop(); }

  bool running() const { return pid_ > 0; }
  int generation() const { return generation_; }

  void start() {
    std::string exe = decoder_path();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
      throw ReadError("cannot create the decoder channel: " + errno_text(errno));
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
    // A process group of its own: Ctrl-C in the terminal, or the terminal
    // closing, signals the program's whole group. Killed with the program,
    // this process could not end its decoders (which sit in groups of their
    // own) and remove their folders; left out, it sees the program's end of
    // the channel close and does both.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {exe.data(), nullptr};
    pid_t child = -1;
    int rc = posix_spawn(&child, exe.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
      ::close(sv[0]);
      throw ReadError("cannot start the decoder " + exe + ": " + errno_text(rc));
    }
    pid_ = child;
    fd_ = sv[0];
    ++generation_;
  }

  // Closing the channel ends the process (and with it every decoder it
  // forked that is still running).
  void stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      // Any result but 0 ends the wait, including -1 when there is no such child left to wait for.
      ended = waitpid(pid_, nullptr, WNOHANG) != 0;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // After about 200 ms (100 rounds of 2 ms) the process is killed, and the blocking wait then
    // collects it.
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // One request and its reply; false when the process is gone.
  bool ask(const wire::ControlRequest& req, int pass_fd, wire::ControlReply& reply) {
    if (fd_ < 0) return false;
    iovec iov{const_cast<wire::ControlRequest*>(&req), sizeof req};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    char control[CMSG_SPACE(sizeof(int))] = {};
    // SCM_RIGHTS gives the receiver its own duplicate of the descriptor; the sender still has to
    // close its copy.
    if (pass_fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &pass_fd, sizeof pass_fd);
    }
    ssize_t w;
    // MSG_NOSIGNAL turns a write to an ended process into an error return, where SIGPIPE could end
    // this program.
    do w = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(sizeof req)) return lost();
    ssize_t r;
    do r = recv(fd_, &reply, sizeof reply, 0);
    while (r < 0 && errno == EINTR);
    // Zero bytes mean the channel was closed. A reply of another size also counts as lost, since
    // the two sides no longer agree.
    if (r != static_cast<ssize_t>(sizeof reply)) return lost();
    return true;
  }

 private:
  bool lost() {
    // Stopping here makes running() false, so the next fork starts a new process with a new
    // generation.
    stop();
    return false;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int generation_ = 0;
};

struct PooledDecoder {
  Decoder d;
  // A decoder can be reaped only through the process that forked it, so the generation travels
  // with it.
  int generation = 0;
};

}  // namespace

bool decoder_is_idle(const Decoder& d);

namespace {

class Pool {
 public:
  Pool() : house_([this] { housekeeping(); }) {}

  // At exit: the program's decoders end with it.
  void shut_down() {
    {
      std::lock_guard lock(mu_);
      // A second call returns here, so the thread is joined once.
      if (shut_down_) return;
      shut_down_ = true;
    }
    cv_.notify_all();
    // Joined without mu_, which housekeeping needs to finish its round. After this no decoder is
    // started ahead.
    house_.join();
    std::deque<PooledDecoder> idle;
    {
      std::lock_guard lock(mu_);
      idle.swap(idle_);
    }
    // An idle decoder ends on its closed channel, any other with the forking
    // process; then their folders can go.
    for (PooledDecoder& p : idle) ::close(p.d.fd);
    std::lock_guard lock(fork_mu_);
    forker_.stop();
    owners_.clear();
    for (PooledDecoder& p : idle) remove_temp_dir(p.d.temp_dir);
  }

  void start_ahead(unsigned count) {
    std::lock_guard lock(mu_);
    // Just records the wish; the housekeeping thread does the forking. Of several requests not yet
    // served the largest counts, and 0 asks for the default number.
    ahead_wanted_ = std::max(ahead_wanted_, count ? count : default_count());
    ahead_done_ = false;
    cv_.notify_all();
  }

  void wait_ahead() {
    std::unique_lock lock(mu_);
    // Returns at once if nothing was asked for, as ahead_done_ starts true. It also returns when
    // starting failed, so it does not promise an idle decoder.
    cv_.wait(lock, [&] { return ahead_done_ || shut_down_; });
  }

  Decoder take() {
    {
      std::unique_lock lock(mu_);
      while (!idle_.empty()) {
        // The decoder returned last is taken first, so surplus ones stay unused and reach the idle
        // limit.
        PooledDecoder p = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        if (decoder_is_idle(p.d)) {
          std::lock_guard fl(fork_mu_);
          // A silent channel is not enough: the decoder must come from the forking process now
          // running.
          if (p.generation == forker_.generation() && forker_.running()) {
            owners_[p.d.pid] = p.generation;
            return p.d;
          }
        }
        // An unusable decoder is ended with force, and the loop tries the next one.
        end(p, true);
        lock.lock();
      }
    }
    return fork_one();
  }

  void give_back(Decoder d) {
    if (!d.valid()) return;
    int generation;
    {
      std::lock_guard fl(fork_mu_);
      auto it = owners_.find(d.pid);
      // A pid without an owner entry gets -1, which equals no real generation, so take will not
      // hand it out again.
      generation = it == owners_.end() ? -1 : it->second;
    }
    std::unique_lock lock(mu_);
    // No housekeeping runs after shutdown, so the decoder is ended now and not queued.
    if (shut_down_) {
      lock.unlock();
      PooledDecoder p{std::move(d), generation};
      end(p);
      return;
    }
    d.idle_since = Clock::now();
    idle_.push_back({std::move(d), generation});
    cv_.notify_all();
  }

  std::string reap(Decoder& d, bool force) {
    // Closing our end first lets a decoder that reads its channel see the end of it.
    if (d.fd >= 0) ::close(d.fd);
    d.fd = -1;
    if (d.pid <= 0) return "it was not running";
    std::string how = "it ended";
    {
      std::lock_guard fl(fork_mu_);
      auto it = owners_.find(d.pid);
      // The current forking process is asked only about its own decoders; for others the answer
      // stays "it ended".
      const bool ours = it != owners_.end() && it->second == forker_.generation();
      // Erased before asking, so running() drops the decoder even if the request fails.
      if (it != owners_.end()) owners_.erase(it);
      wire::ControlRequest req;
      req.op = wire::op_reap;
      req.pid = d.pid;
      req.force = force ? 1 : 0;
      wire::ControlReply reply;
      if (ours && forker_.ask(req, -1, reply) && reply.result == 0) how = describe(reply.status);
    }
    d.pid = -1;
    // The folder goes after the request to reap, so that the decoder is not still using it. With
    // pid and fd reset, another call reports "it was not running".
    remove_temp_dir(d.temp_dir);
    return how;
  }

  void set_idle_time(std::chrono::milliseconds t) {
    std::lock_guard lock(mu_);
    idle_time_ = t;
    // Wakes housekeeping so that a shorter time applies right away.
    cv_.notify_all();
  }

  void end_idle() {
    std::deque<PooledDecoder> idle;
    {
      std::lock_guard lock(mu_);
      idle.swap(idle_);
    }
    for (PooledDecoder& p : idle) end(p);
    std::lock_guard fl(fork_mu_);
    // Stopping the forking process would also end decoders still on loan, so it happens only when
    // no owner entry is left.
    if (owners_.empty()) forker_.stop();
  }

  size_t running() {
    std::lock_guard fl(fork_mu_);
    return owners_.size();
  }

 private:
  void end(PooledDecoder& p, bool force = false) {
    {
      std::lock_guard fl(fork_mu_);
      // reap decides by the owner table, so the generation stored with the decoder is entered
      // there first.
      owners_[p.d.pid] = p.generation;
    }
    reap(p.d, force);
  }

  Decoder fork_one() {
    std::lock_guard fl(fork_mu_);
    // Two attempts, because the forking process may turn out to have ended only when it is asked.
    // The second round starts a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!forker_.running()) forker_.start();
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw ReadError("cannot create the decoder channel: " + errno_text(errno));
      Decoder d;
      d.temp_dir = make_temp_dir();
      wire::ControlRequest req;
      req.op = wire::op_fork;
      // The strict comparison leaves room for a terminating zero; a longer folder name is not
      // sent.
      if (d.temp_dir.size() < sizeof req.temp_dir) std::memcpy(req.temp_dir, d.temp_dir.c_str(), d.temp_dir.size());
      wire::ControlReply reply;
      // Our copy of the decoder's end is closed straight afterwards; while it stayed open, sv[0]
      // would not show the end of the channel when the decoder exits.
      const bool asked = forker_.ask(req, sv[1], reply);
      ::close(sv[1]);
      if (asked && reply.result > 0) {
        d.pid = reply.result;
        d.fd = sv[0];
        owners_[d.pid] = forker_.generation();
        return d;
      }
      ::close(sv[0]);
      remove_temp_dir(d.temp_dir);
      // A reply with a refusal holds a negated error number. The process itself works, so this is
      // reported without another attempt.
      if (asked) throw ReadError("cannot start a decoder: " + errno_text(-reply.result));
    }
    throw ReadError("the decoder process ended while starting a decoder");
  }

  // Starts decoders asked for ahead, and ends those idle for longer than the
  // idle time (the forking process too, once no decoder is left).
  void housekeeping() {
    std::unique_lock lock(mu_);
    Clock::time_point last_busy = Clock::now();
    while (!shut_down_) {
      // Runs about four times a second, or at once when notified.
      cv_.wait_for(lock, std::chrono::milliseconds(250));
      if (shut_down_) break;
      if (ahead_wanted_ > 0) {
        const unsigned want = ahead_wanted_;
        ahead_wanted_ = 0;
        // Idle decoders count towards the request: with 4 wanted and 1 idle, 3 are forked.
        const size_t have = idle_.size();
        lock.unlock();
        std::vector<Decoder> started;
        try {
          for (size_t i = have; i < want; ++i) started.push_back(fork_one());
        } catch (const std::exception&) {
          // The first read reports why no decoder starts.
        }
        // give_back locks mu_ and stamps idle_since, so it runs before the lock is taken again.
        for (Decoder& d : started) give_back(std::move(d));
        lock.lock();
        ahead_done_ = true;
        cv_.notify_all();
      }
      const Clock::time_point now = Clock::now();
      std::deque<PooledDecoder> expired;
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (now - it->d.idle_since >= idle_time_) {
          expired.push_back(std::move(*it));
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
      lock.unlock();
      for (PooledDecoder& p : expired) end(p);
      {
        std::lock_guard fl(fork_mu_);
        // Owner entries include idle decoders, so the process's own idle time starts when the last
        // one has ended. With the default of five minutes it stops about ten minutes after the
        // last decoder came back.
        if (!owners_.empty()) last_busy = now;
        else if (forker_.running() && now - last_busy >= idle_time_) forker_.stop();
      }
      lock.lock();
    }
  }

  std::mutex mu_;  // idle_, the ahead request, idle_time_, shut_down_
  std::condition_variable cv_;
  std::deque<PooledDecoder> idle_;
  unsigned ahead_wanted_ = 0;
  bool ahead_done_ = true;
  std::chrono::milliseconds idle_time_{std::chrono::minutes(5)};
  bool shut_down_ = false;

  std::mutex fork_mu_;  // forker_, owners_
  Forker forker_;
  std::map<pid_t, int> owners_;  // running decoders and the forker generation they came from

  std::thread house_;  // last: it uses everything above
};

// Never destroyed: Readers may give their decoders back from the
// destructors of other static objects; at exit the processes are ended.
Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool;
    std::atexit([] { pool().shut_down(); });
    return made;
  }();
  return *p;
}

}  // namespace

// An idle decoder's channel has nothing to say; one that reads as closed or
// readable ended (or broke its protocol) while idle.
bool decoder_is_idle(const Decoder& d) {
  pollfd pfd{d.fd, POLLIN, 0};
  // A zero timeout only looks. poll reports a hang-up even when not asked for it, so a closed
  // channel gives a nonzero result.
  return d.valid() && poll(&pfd, 1, 0) == 0;
}

// The first call to any of these functions creates the pool and its thread; the forking process
// waits until a decoder is first needed.
void start_decoders_ahead(unsigned count) { pool().start_ahead(count); }
void wait_for_decoders_started() { pool().wait_ahead(); }
Decoder take_decoder() { return pool().take(); }
void give_back_decoder(Decoder d) { pool().give_back(std::move(d)); }
std::string reap_decoder(Decoder& d, bool force) { return pool().reap(d, force); }
void set_decoder_idle_time(std::chrono::milliseconds idle) { pool().set_idle_time(idle); }
void end_idle_decoders() { pool().end_idle(); }
size_t running_decoders() { return pool().running(); }

}  // namespace dicom
