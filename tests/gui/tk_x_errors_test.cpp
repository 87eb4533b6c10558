// An X error on a window of another program that has gone (a drag source
// that ended before its drop was answered) must not end the program; an
// error on one of our own windows still goes the way Xlib reports it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>

#include "platform/tk/interp.h"

namespace {

// The id of a window that another client created and took with it when it
// closed its connection.
Window window_of_a_gone_program() {
  Display* other = XOpenDisplay(nullptr);
  if (!other) return 0;
  Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XSync(other, False);
  XCloseDisplay(other);
  return w;
}

// What tkdnd sends a drag source once a drop is done, to the given window.
void send_client_message(Display* d, Window to) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = XInternAtom(d, "XdndFinished", False);
  ev.xclient.format = 32;
  XSendEvent(d, to, False, NoEventMask, &ev);
  XSync(d, False);
}

TEST(XErrors, OnlyWindowsOfOtherProgramsAreForgiven) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct Case {
    const char* name;
    std::function<Window(Display*)> target;
    int exit_code;
    const char* output;
  } cases[] = {
      {"gone window of another program", [](Display*) { return window_of_a_gone_program(); }, 0, ""},
      // an id of our own that names no window: our fault, reported as ever
      {"own id without a window", [](Display* d) { return XAllocID(d); }, 1, "BadWindow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          tk::Interp tcl;
          Display* d = Tk_Display(tcl.main_window());
          const Window to = c.target(d);
          if (!to) std::exit(2);
          send_client_message(d, to);
          tcl.eval_script("update");
          std::exit(0);
        },
        testing::ExitedWithCode(c.exit_code), c.output);
  }
}

}  // namespace
