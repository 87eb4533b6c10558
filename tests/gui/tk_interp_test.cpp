// The Tcl/Tk layer: words reach Tcl intact, errors stop at the boundary,
// closures posted from threads run on the event loop in posting order, and
// no other client of the display can make the interpreter run a script.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/support/dicom_fixtures.h"

#include "platform/tk/interp.h"
#include "platform/tk/post_to_ui.h"

namespace {

TEST(TkInterp, OutsideTextTravelsAsOneWord) {
  tk::Interp in;
  // Each text holds something Tcl treats specially in a script: a space, an unmatched brace,
  // command or variable substitution, a backslash, quotes. Were "[exit 3]" evaluated rather than
  // passed as a word, it would end the test process.
  for (const std::string text : {"a b", "{brace", "[exit 3]", "$HOME", "back\\slash", "日本語 フォルダ", "\"q\""}) {
    in.call({"set", "v", text});
    EXPECT_EQ(in.call({"set", "v"}).str(), text);
    // Tcl counts characters, not bytes: "日本語 フォルダ" is 8 characters in 22 bytes of UTF-8.
    EXPECT_EQ(in.call({"string", "length", text}).str(),
              std::to_string(Tcl_NumUtfChars(text.c_str(), static_cast<int>(text.size()))));
  }
}

TEST(TkInterp, ListSplitRemovesBraces) {
  tk::Interp in;
  auto parts = in.split_list(tk::TclObj("{/tmp/a b/c} /tmp/d {/tmp/日本 語}"));
  EXPECT_EQ(parts, (std::vector<std::string>{"/tmp/a b/c", "/tmp/d", "/tmp/日本 語"}));
}

TEST(TkInterp, ExceptionInCommandEndsOnlyThatCommand) {
  tk::Interp in;
  int calls = 0;
  in.create_command("boom", [&](auto) -> tk::TclObj {
    ++calls;
    throw std::runtime_error("bad");
  });
  // Capture starts before the call because the exception's text is expected on stderr, not as an
  // error thrown to the caller.
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(in.call({"boom"}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("bad"), std::string::npos);
  EXPECT_EQ(in.eval_script("set x 1").str(), "1");
  EXPECT_EQ(calls, 1);
}

TEST(TkInterp, TclErrorsThrow) {
  tk::Interp in;
  EXPECT_THROW(in.call({"no_such_command_here"}), tk::TclError);
}

TEST(TkInterp, PostedClosuresRunInOrderOnTheMainThread) {
  tk::Interp in;
  std::vector<int> seen;
  auto main_id = std::this_thread::get_id();
  bool wrong_thread = false;
  std::thread t([&] {
    for (int i = 0; i < 100; ++i)
      tk::post_to_ui([&, i] {
        if (std::this_thread::get_id() != main_id) wrong_thread = true;
        seen.push_back(i);
      });
  });
  // Joining first means all 100 closures are queued before the main thread handles an event.
  t.join();
  // TCL_DONT_WAIT returns at once when nothing is pending, so a lost closure ends in the size
  // check after five seconds instead of a hang.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seen.size() < 100 && std::chrono::steady_clock::now() < until) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(wrong_thread);
}

TEST(TkInterp, ClosuresOfAGoneInterpreterDoNotRun) {
  bool ran = false;
  {
    tk::Interp first;
    // The interpreter goes at the end of this block with the closure still pending, as no event
    // has been handled yet.
    tk::post_to_ui([&] { ran = true; });
  }
  tk::Interp second;
  second.update();
  EXPECT_FALSE(ran);
}

// Tk's send would let any program on the same display run a script here, as
// a second Tk interpreter (wish) does with it.
TEST(TkInterp, OtherClientsOfTheDisplayCannotSendScripts) {
  tk::Interp in;
  const std::string name = in.call({"tk", "appname"}).str();
  fixtures::TempDir tmp;
  const std::string script = tmp.file("peer.tcl"), report = tmp.file("report.txt");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the fork.
  std::ofstream(script) << "set out [open [lindex $argv 1] w]\n"
                           "puts $out [expr {[lindex $argv 0] in [winfo interps]}]\n"
                           "puts $out [catch {send -- [lindex $argv 0] {set ::sent_here 1}}]\n"
                           "close $out\n"
                           "exit\n";
  const pid_t peer = fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    execlp("wish", "wish", script.c_str(), name.c_str(), report.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; _Exit skips the exit handlers and stdio buffers copied from the
    // parent.
    std::_Exit(127);
  }
  // The peer's send waits for this interpreter's event loop to answer.
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(peer, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) {
    in.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wish did not end as asked";
  std::ifstream in_report(report);
  // -1 matches neither expected value, so a report that cannot be opened fails both checks.
  int listed = -1, send_failed = -1;
  in_report >> listed >> send_failed;
  EXPECT_EQ(listed, 0) << name << " is listed by winfo interps";
  EXPECT_EQ(send_failed, 1);
  // Checked on this side too, independently of what the peer reported.
  EXPECT_EQ(in.call({"info", "exists", "::sent_here"}).str(), "0");
}

}  // namespace
