// The built program started as a user starts it: the icon beside it, the
// launcher hand-shake, and the close box. Each run gets a display of its own,
// so "no window was shown" cannot be confused with another test's window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/dicom_fixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kTitle = "DICOM Korvel Viewer";

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An Xvfb of this test alone; the server picks a free display number.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (num.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + num;
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Visible top-level windows titled like the main window, on that display.
std::vector<unsigned long> visible_main_windows(const std::string& display) {
  std::string cmd = "DISPLAY=" + display + " xdotool search --onlyvisible --name '" + kTitle + "' 2>/dev/null";
  std::vector<unsigned long> ids;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    unsigned long id;
    while (fscanf(p, "%lu", &id) == 1) ids.push_back(id);
    pclose(p);
  }
  return ids;
}

// What a window manager sends when the user clicks the close box.
void send_close_box(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
}

// Records every window mapped on the display from its creation on, however
// briefly it stays.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) throw std::runtime_error("cannot open " + display);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  ~MapWatcher() { XCloseDisplay(dpy_); }
  int maps_so_far() {
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) ++maps_;
    }
    return maps_;
  }

 private:
  Display* dpy_;
  int maps_ = 0;
};

struct RunResult {
  int exit_status = -1;
  bool window_shown = false;  // a top-level window was mapped at any time
  std::string out, err;
};

// Runs the program with the given environment changes (nullopt = unset);
// when its main window shows, closes it with the close box.
RunResult run_viewer(const std::string& exe, const std::string& display, const std::string& work,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  const std::string out = work + "/stdout.txt", err = work + "/stderr.txt";
  MapWatcher maps(display);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    for (const auto& [k, v] : env) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    execl(exe.c_str(), exe.c_str(), nullptr);
    _exit(127);
  }
  RunResult r;
  bool closed = false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  int status = 0;
  while (true) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end";
      break;
    }
    if (!closed) {
      auto wins = visible_main_windows(display);
      if (!wins.empty()) {
        closed = true;
        std::this_thread::sleep_for(200ms);  // let start-up's output and layout settle
        send_close_box(display, wins[0]);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.window_shown = maps.maps_so_far() > 0;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

std::string viewer_exe() {
  const char* e = std::getenv("KORVEL_VIEWER_EXE");
  return e ? e : std::string(KORVEL_BINARY_DIR) + "/main/korvel_viewer";
}

class BuiltProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(viewer_exe())) GTEST_SKIP() << "no program at " << viewer_exe();
  }
  fixtures::TempDir work;
  PrivateDisplay display;
};

TEST_F(BuiltProgram, MissingIconEndsStartupWithStatusOneAndNoWindow) {
  // A copy of the program without the data folder beside it.
  const std::string exe = work.file("korvel_viewer");
  fs::copy_file(viewer_exe(), exe);
  fs::permissions(exe, fs::perms::owner_all);
  RunResult r = run_viewer(exe, display.name(), work.path(), {{"KORVEL_LAUNCHER_PID", std::nullopt}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(r.window_shown);
  EXPECT_TRUE(visible_main_windows(display.name()).empty());
  EXPECT_NE(r.err.find("test_ico.ico"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Splash Screen has been removed"), std::string::npos) << "start-up went past the icon";
}

TEST_F(BuiltProgram, LauncherHandShake) {
  const struct Case {
    const char* name;
    std::optional<std::string> pid;
    bool with_file;
    int exit_status;
  } cases[] = {
      {"no variable", std::nullopt, false, 0},
      {"4242 without its file", "4242", false, 0},
      {"4242 with its file", "4242", true, 0},
      {"not a number", "abc", false, 1},
      {"number with junk", "42x", false, 1},
  };
  const std::string tmp = work.file("tmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp);
    fs::create_directory(tmp);
    const std::string splash = tmp + "/onefile_4242_splash_feedback.tmp";
    const std::string other = tmp + "/onefile_4243_splash_feedback.tmp";
    if (c.with_file) std::ofstream(splash) << "x";
    std::ofstream(other) << "x";
    RunResult r = run_viewer(viewer_exe(), display.name(), work.path(), {{"KORVEL_LAUNCHER_PID", c.pid}, {"TMPDIR", tmp}});
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_EQ(r.window_shown, c.exit_status == 0);
    EXPECT_FALSE(fs::exists(splash));
    EXPECT_TRUE(fs::exists(other)) << "only the announced launcher's file goes";
    const bool printed = r.out.find("Splash Screen has been removed\n") != std::string::npos;
    EXPECT_EQ(printed, c.exit_status == 0) << r.out;
    if (c.exit_status == 0) EXPECT_NE(r.out.find("ウィンドウが閉じられます\n"), std::string::npos) << r.out;
  }
}

}  // namespace
