// The progress window of a load: its look, the percentages its thread shows,
// closing at 100 or on cancel, and a thread that must stop reaching Tk.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/tk/interp.h"
#include "study_store/dicom_file.h"
#include "study_store/progress_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The test plays the loader by setting the counters in DF, while the window's thread turns them
// into percentages. Tk work happens only when a test runs the event loop by hand. pw_ is declared
// last so that it is destroyed first, while the interpreter and DF it was built on still exist.
class Progress : public testing::Test {
 protected:
  void make() {
    pw_ = std::make_unique<ProgressWindow>(in_, DF, [this] { ++cancels_; });
  }
  // Handles events for a fixed time. TCL_DONT_WAIT returns at once when nothing is ready; a
  // blocking call could sleep past the deadline. The short sleep keeps the idle loop from
  // spinning.
  void pump(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end)
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(1ms);
  }
  // Runs the event loop until the window is gone; how long that took.
  std::chrono::duration<double> until_gone(std::chrono::milliseconds limit = 2000ms) {
    // The limit makes a window that never closes return a time of at least 2 s by default, which
    // fails the caller's bound instead of hanging the test.
    const auto start = Clock::now();
    while (in_.window_exists(pw_->window) && Clock::now() - start < limit)
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(1ms);
    return Clock::now() - start;
  }
  std::string get(std::initializer_list<tk::TclObj> words) { return in_.call(words).str(); }
  // Tk may report the value with a fraction, so it is parsed as a double and then cut to a whole
  // number.
  int bar_value() { return static_cast<int>(std::stod(get({pw_->progress, "cget", "-value"}))); }

  tk::Interp in_;
  Dicom_file DF;
  int cancels_ = 0;
  std::unique_ptr<ProgressWindow> pw_;
};

// start_processing() is never called here, so this is the window as constructed, with progress
// still at 0.
TEST_F(Progress, Look) {
  DF.dicom_f_num = 5;
  make();
  in_.update();
  const std::string& w = pw_->window;
  EXPECT_EQ(get({"winfo", "class", w}), "Toplevel");
  EXPECT_EQ(get({"winfo", "toplevel", w}), w);  // its own top-level window, not transient
  EXPECT_EQ(get({"wm", "transient", w}), "");
  EXPECT_EQ(get({"grab", "current"}), "");
  EXPECT_EQ(get({"wm", "title", w}), "読み込み中...");
  // The reply has the form WxH+X+Y. Only the eight characters up to the first plus sign are
  // compared, which leaves the position free.
  EXPECT_EQ(get({"wm", "geometry", w}).substr(0, 8), "250x100+");
  EXPECT_EQ(get({"wm", "resizable", w}), "0 0");

  EXPECT_EQ(get({"winfo", "class", pw_->progress}), "TProgressbar");
  EXPECT_EQ(get({pw_->progress, "cget", "-length"}), "300");
  EXPECT_EQ(get({pw_->progress, "cget", "-mode"}), "determinate");
  EXPECT_EQ(std::stod(get({pw_->progress, "cget", "-maximum"})), 100.0);
  EXPECT_EQ(get({"winfo", "width", pw_->progress}), "210");  // 250 less the two 20-pixel margins

  EXPECT_EQ(get({"winfo", "class", pw_->cancel_button}), "TButton");
  EXPECT_EQ(get({pw_->cancel_button, "cget", "-text"}), "キャンセル");
  // pack lists its slaves in packing order, so this also checks that the bar comes before the
  // button.
  EXPECT_EQ(get({"pack", "slaves", w}), pw_->progress + " " + pw_->cancel_button);
  const std::string bar_pack = get({"pack", "info", pw_->progress});
  EXPECT_NE(bar_pack.find("-padx 20 -pady 20"), std::string::npos) << bar_pack;
  EXPECT_FALSE(pw_->cancel_flag);
  EXPECT_EQ(pw_->f_progress, 0);
}

TEST_F(Progress, SevenFilesStepToHundredAndClose) {
  DF.dicom_f_num = 7;
  DF.comp_num = 0;
  make();
  testing::internal::CaptureStdout();
  pw_->start_processing();
  std::set<int> seen;
  for (int done = 1; done <= 7; ++done) {
    // Each count stands for 130 ms while the bar is sampled after every pass of the event loop,
    // which gives the thread time to notice most of the steps.
    const auto step_end = Clock::now() + 130ms;
    while (Clock::now() < step_end) {
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(1ms);
      // The event just handled may have destroyed the window, and asking a vanished widget for its
      // value is a Tcl error that throws.
      if (in_.window_exists(pw_->progress)) seen.insert(bar_value());
    }
    DF.comp_num = done;
  }
  // The 100 must be shown before the window goes.
  const auto start = Clock::now();
  // The count reaches 7 only at the end of the loop above, so 100 can first be seen here. The
  // two-second limit stops a window that stays open from hanging the test.
  while (in_.window_exists(pw_->progress) && Clock::now() - start < 2s) {
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(1ms);
    if (in_.window_exists(pw_->progress)) seen.insert(bar_value());
  }
  const auto gone_after = Clock::now() - start;
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_FALSE(in_.window_exists(pw_->window));
  EXPECT_LT(gone_after, 250ms);
  // These are the cut-off percentages for 0 to 7 files of 7: 3 of 7 is 42.86 and shows as 42, 4 of
  // 7 is 57.14 and shows as 57.
  const std::set<int> allowed{0, 14, 28, 42, 57, 71, 85, 100};
  for (int v : seen) EXPECT_TRUE(allowed.count(v)) << v;
  EXPECT_TRUE(seen.count(100));
  EXPECT_GE(seen.size(), 5u);  // most steps last longer than a period
  EXPECT_EQ(pw_->f_progress, 100);
  EXPECT_NE(out.find("ファイル読み込み進捗度：57"), std::string::npos);
  EXPECT_NE(out.find("ファイル読み込み完了確認！！！"), std::string::npos);
  pw_->join();
}

// The 29 of 50 case fixes the order of the arithmetic: multiplying first in integers, 29 * 100 /
// 50, would give 58 instead of the expected 57.
TEST_F(Progress, PercentageTruncatesTheDoubleQuotient) {
  struct Case {
    int done, found, percent;
  };
  // 29 / 50 * 100 is 57.99999999999999 in double precision.
  const Case cases[] = {{1, 3, 33}, {2, 3, 66}, {29, 50, 57}, {0, 4, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << " of " << c.found);
    DF.dicom_f_num = c.found;
    DF.comp_num = c.done;
    make();
    testing::internal::CaptureStdout();
    pw_->start_processing();
    pump(150ms);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pw_->f_progress, c.percent);
    EXPECT_EQ(bar_value(), c.percent);
    EXPECT_TRUE(in_.window_exists(pw_->window));
    pw_.reset();
  }
}

// Both ways out must do the same: call the callback once, set the flag in DF and in the window,
// and let the thread close the window. Only the printed line differs.
TEST_F(Progress, CancelAndCloseBoxStopTheLoadAndCloseTheWindow) {
  struct Case {
    const char* name;
    bool close_box;
    const char* print;
  };
  const Case cases[] = {{"cancel button", false, "キャンセルボタン押下"}, {"close box", true, "✖ボタン押下"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DF.dicom_f_num = 5;
    DF.comp_num = 2;
    // DF is shared by both cases. A flag left over from the first would let the check in the
    // second pass without the close box doing anything.
    DF.cancel_flag = false;
    cancels_ = 0;
    make();
    testing::internal::CaptureStdout();
    pw_->start_processing();
    pump(150ms);
    // wm protocol returns the command registered for the close box, and evaluating it has the
    // effect of a click without needing a window manager.
    if (c.close_box)
      in_.call({"eval", in_.call({"wm", "protocol", pw_->window, "WM_DELETE_WINDOW"})});
    else
      in_.call({pw_->cancel_button, "invoke"});
    EXPECT_EQ(cancels_, 1);
    EXPECT_TRUE(DF.cancel_flag);
    EXPECT_TRUE(pw_->cancel_flag);
    // The handler leaves the closing to the progress thread.
    EXPECT_TRUE(in_.window_exists(pw_->window));
    // until_gone() keeps the event loop running while it waits, so the thread's request to close
    // the window can be carried out. The join comes after that.
    EXPECT_LT(until_gone(), 250ms);
    pw_->join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(in_.window_exists(pw_->window));
    EXPECT_NE(out.find(c.print), std::string::npos);
    EXPECT_NE(out.find("キャンセルされました。"), std::string::npos);
    pw_.reset();
  }
}

TEST_F(Progress, StalledLoadKeepsTheWindowUntilDetached) {
  struct Case {
    int done, found, bar;
  };
  // A load that stopped at a failed file; and a counter of 0 found files,
  // which must not divide by zero.
  const Case cases[] = {{2, 5, 40}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << " of " << c.found);
    DF.dicom_f_num = c.found;
    DF.comp_num = c.done;
    make();
    testing::internal::CaptureStdout();
    pw_->start_processing();
    pump(400ms);
    EXPECT_TRUE(in_.window_exists(pw_->window));
    // 2 of 5 files gives 40, and the case with no files stays at 0 instead of counting as
    // finished.
    EXPECT_EQ(bar_value(), c.bar);

    // The main window is going: the thread ends without touching Tk.
    pw_->detach_from_ui();
    // No events are handled during the join, so the thread has to end without waiting for the main
    // thread to do anything for it.
    const auto start = Clock::now();
    pw_->join();
    EXPECT_LT(Clock::now() - start, 250ms);
    // Gives anything posted late a chance to run. Without this, the window would still exist below
    // simply because no event had been handled.
    pump(50ms);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(in_.window_exists(pw_->window));  // nothing posted after detaching
    EXPECT_FALSE(pw_->processing_thread.joinable());
    // After detaching, the thread no longer closes the window, so the test removes it before the
    // next case.
    in_.call({"destroy", pw_->window});
    pw_.reset();
  }
}

}  // namespace
