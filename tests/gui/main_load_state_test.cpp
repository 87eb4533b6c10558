// The store as a load leaves it, seen from the main window: a load that
// stopped at an unreadable file, or failed after its last one, keeps its
// progress window, and the store stays refused to drops, the clear and
// deletions until that window is cancelled or closed; a drop made after the
// load has ended but before its watch has opened the windows is refused too;
// a new load's progress window counts that load's files, not the previous
// load's; and loads of every kind leave nothing of theirs behind in Tcl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <thread>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "study_store/progress_window.h"
#include "study_store/slice_loader.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/event_loop.h"

using tk::TclObj;

namespace {

const std::string drop_refused = "読み込み中: 読み込み中のため、追加できません。読み込み完了後に再度ドロップしてください。";
const std::string clear_refused = "読み込み中: 読み込み中のため、クリアできません。キャンセルしてください。";
const std::string delete_refused = "読み込み中: 読み込み中のため、削除できません。読み込み完了後に再度お試しください。";

class LoadState : public testing::Test {
 protected:
  void SetUp() override { make_app(); }
  void TearDown() override {
    release_loader();
    testing::internal::CaptureStdout();
    app->clear_list();
    app->join_threads();
    testing::internal::GetCapturedStdout();
    loader_thread_started_hook = nullptr;
    loader_file_counted_hook = nullptr;
  }
  void make_app() {
    unsetenv("KORVEL_LAUNCHER_PID");
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    testing::internal::GetCapturedStdout();
    real_warning = app->show_warning;
    app->show_warning = [this](const std::string& t, const std::string& m) { warnings.push_back(t + ": " + m); };
  }

  // A file without pixel data passes the DICOM test and fails to load.
  std::string single(const std::string& name, bool unreadable = false) {
    fixtures::FixtureSpec s;
    s.with_pixel_data = !unreadable;
    fixtures::write_fixture(tmp.file(name), s);
    return tmp.file(name);
  }
  std::string folder(const std::string& name, int n) {
    const std::string dir = tmp.file(name);
    std::filesystem::create_directories(dir);
    for (int k = 0; k < n; ++k) fixtures::write_fixture(dir + "/s" + std::to_string(k) + ".dcm", fixtures::FixtureSpec{});
    return dir;
  }
  // Drops the paths; returns what was printed while handling the drop.
  std::string drop(const std::vector<std::string>& paths) {
    std::vector<TclObj> words(paths.begin(), paths.end());
    testing::internal::CaptureStdout();
    app->drop(TclObj::list(words));
    return testing::internal::GetCapturedStdout();
  }
  void pump(int ms) { fixtures::pump_events(app->interp(), ms); }
  // Runs the event loop until the load has ended and its watch has decided;
  // returns what was printed meanwhile.
  std::string settle() {
    testing::internal::CaptureStdout();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) pump(5);
    pump(300);
    return testing::internal::GetCapturedStdout();
  }
  bool progress_window_shown() {
    return !app->progress_windows.empty() && app->interp().window_exists(app->progress_windows.back()->window);
  }
  int open_windows() {
    int n = 0;
    for (int s = 0; s < App::MAX_WINDOWS; ++s) n += app->m_window1->is_open(s);
    return n;
  }
  std::string select(int row, std::optional<int> col = std::nullopt) {
    testing::internal::CaptureStdout();
    app->select_by_index(row, col);
    pump(30);
    return testing::internal::GetCapturedStdout();
  }

  // Holds the next load's thread at its start until release_loader().
  void hold_loader() {
    loader_thread_started_hook = [go = go_.get_future().share()] { go.wait(); };
  }
  void release_loader() {
    if (!released_) go_.set_value();
    released_ = true;
  }

  // Runs the event loop without its timers until the last closure of the
  // ended load has been handled: the main thread held up past the load's end,
  // before the watch's next check.
  void deliver_load_end_only() {
    app->DF->join_loading_thread();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until)
      Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_FILE_EVENTS | TCL_DONT_WAIT);
  }
  void cancel_progress_window() {
    testing::internal::CaptureStdout();
    app->interp().call({app->progress_windows.back()->cancel_button, "invoke"});
    pump(300);
    testing::internal::GetCapturedStdout();
  }

  fixtures::TempDir tmp;
  std::unique_ptr<App> app;
  std::function<void(const std::string&, const std::string&)> real_warning;  // the Tk message box
  std::vector<std::string> warnings;
  std::promise<void> go_;
  bool released_ = false;
};

TEST_F(LoadState, FailedLoadHoldsTheStoreUntilItsProgressWindowGoes) {
  const struct Route {
    const char* name;
    bool close_box;
  } routes[] = {{"cancel button", false}, {"close box", true}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    testing::internal::CaptureStdout();
    app.reset();  // a fresh App per route
    testing::internal::GetCapturedStdout();
    make_app();
    warnings.clear();

    // Four slices load, the next file fails, the last is never read.
    drop({folder("four", 4), single("bad.dcm", true), single("one.dcm")});
    EXPECT_NE(settle().find("ファイル読み込み途中中断"), std::string::npos);
    ASSERT_EQ(app->DF->ret_directory.size(), 3u);
    ASSERT_EQ(app->DF->i_data.size(), 1u);
    ASSERT_TRUE(progress_window_shown());
    const int bar_before = app->progress_windows.back()->f_progress;
    EXPECT_EQ(bar_before, 66);

    // A further drop is refused as during a load: nothing is searched, the
    // old progress window keeps its bar and no window opens.
    const std::string out = drop({single("later.dcm")});
    pump(300);
    EXPECT_EQ(out.find("見つかったdicomファイル数"), std::string::npos) << out;
    EXPECT_EQ(warnings, std::vector<std::string>{drop_refused});
    EXPECT_EQ(app->DF->ret_directory.size(), 3u);
    EXPECT_EQ(app->tree->children("").size(), 3u);
    EXPECT_EQ(app->DF->i_data.size(), 1u);
    EXPECT_TRUE(progress_window_shown());
    EXPECT_EQ(app->progress_windows.back()->f_progress, bar_before);

    // Selecting the loaded folder, the failed file, or F5 (row 1) acts on
    // nothing: none of these rows has a window.
    EXPECT_NE(select(0).find("[select] row = 0 col = None w_num = None"), std::string::npos);
    select(1);
    testing::internal::CaptureStdout();
    app->test_select();
    pump(30);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[select] row = 1 col = None w_num = None"),
              std::string::npos);
    EXPECT_EQ(open_windows(), 0);
    EXPECT_TRUE(app->w_num.empty());
    EXPECT_TRUE(app->DF->i_screen.empty());
    EXPECT_TRUE(app->DF->display_mode.empty());

    // Deletion and the clear button are refused too.
    select(0);
    app->on_menu_delete();
    app->clear_button_command();
    EXPECT_EQ(warnings, (std::vector<std::string>{drop_refused, delete_refused, clear_refused}));
    EXPECT_EQ(app->tree->children("").size(), 3u);

    // Cancelling or closing the progress window clears everything.
    testing::internal::CaptureStdout();
    ProgressWindow& pw = *app->progress_windows.back();
    if (route.close_box)
      app->interp().call({"eval", app->interp().call({"wm", "protocol", pw.window, "WM_DELETE_WINDOW"})});
    else
      app->interp().call({pw.cancel_button, "invoke"});
    pump(300);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(progress_window_shown());
    EXPECT_TRUE(app->DF->ret_directory.empty());
    EXPECT_TRUE(app->DF->i_data.empty());
    EXPECT_TRUE(app->tree->children("").empty());

    // Afterwards a drop loads as usual, from row 0 and slot 0.
    warnings.clear();
    drop({single("again.dcm")});
    EXPECT_EQ(settle().find("ファイル読み込み途中中断"), std::string::npos);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(app->w_num, (std::vector<int>{0}));
    EXPECT_EQ(open_windows(), 1);
    EXPECT_EQ(app->DF->i_data.size(), 1u);
    EXPECT_EQ(app->tree->get(app->tree->children("")[0], "row"), "0");
  }
}

TEST_F(LoadState, ProgressWindowCountsTheFilesOfItsOwnLoad) {
  drop({folder("three", 3)});
  settle();
  ASSERT_EQ(app->DF->comp_num, 3);
  ASSERT_FALSE(progress_window_shown());
  app->clear_button_command();

  // The new load's thread has not begun when its progress thread does.
  hold_loader();
  drop({folder("one", 1)});
  testing::internal::CaptureStdout();
  pump(350);
  const std::string held = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(progress_window_shown());
  EXPECT_EQ(app->progress_windows.back()->f_progress, 0);
  EXPECT_EQ(held.find("ファイル読み込み進捗度：300"), std::string::npos) << held;
  EXPECT_EQ(held.find("ファイル読み込み完了確認！！！"), std::string::npos) << held;

  release_loader();
  settle();
  EXPECT_FALSE(progress_window_shown());
  EXPECT_EQ(app->progress_windows.back()->f_progress, 100);
  EXPECT_EQ(app->w_num, (std::vector<int>{0}));
}

// A failure after the last file was counted (an allocation, say) fills the
// bar; the window must still stay, or nothing would ever let go of the store.
TEST_F(LoadState, FailureAfterTheLastFileKeepsTheProgressWindowUntilCancelled) {
  loader_file_counted_hook = [](int n) {
    if (n == 2) throw std::bad_alloc();
  };
  drop({folder("two", 2)});
  EXPECT_NE(settle().find("ファイル読み込み途中中断"), std::string::npos);
  loader_file_counted_hook = nullptr;
  ASSERT_TRUE(progress_window_shown());
  EXPECT_EQ(app->progress_windows.back()->f_progress, 100);
  EXPECT_TRUE(app->DF->busy());
  EXPECT_EQ(open_windows(), 0);

  drop({single("later.dcm")});
  pump(50);
  EXPECT_EQ(warnings, std::vector<std::string>{drop_refused});
  EXPECT_EQ(app->DF->ret_directory.size(), 1u);

  cancel_progress_window();
  EXPECT_FALSE(progress_window_shown());
  EXPECT_FALSE(app->DF->busy());
  EXPECT_TRUE(app->tree->children("").empty());
  drop({single("again.dcm")});
  settle();
  EXPECT_EQ(app->w_num, (std::vector<int>{0}));
}

// The loader's end reaches the event loop before the watch's next check; a
// drop in between must not start a load that the watch takes for its own.
TEST_F(LoadState, DropBetweenTheLoadsEndAndItsWatchIsRefused) {
  drop({folder("first", 2)});
  deliver_load_end_only();
  ASSERT_FALSE(app->DF->loading_thread_alive());
  ASSERT_TRUE(app->w_num.empty()) << "the watch decided early";

  const std::string out = drop({folder("second", 3)});
  EXPECT_EQ(out.find("見つかったdicomファイル数"), std::string::npos) << out;
  const std::string after = settle();
  EXPECT_EQ(warnings, std::vector<std::string>{drop_refused});
  EXPECT_EQ(after.find("ファイル読み込み途中中断"), std::string::npos) << after;
  EXPECT_EQ(app->w_num, (std::vector<int>{0}));
  EXPECT_EQ(app->DF->ret_directory.size(), 1u);

  // Once the windows are open the same drop loads, with a window of its own.
  drop({tmp.file("second")});
  settle();
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(app->w_num, (std::vector<int>{0, 1}));
  EXPECT_EQ(open_windows(), 2);
}

// Every kind of load, and the warning box of a refused drop, leaves the
// interpreter as one round of them did: no commands, images, windows or
// progress windows pile up.
TEST_F(LoadState, LoadsOfEveryKindLeaveNothingBehind) {
  // The real message box, dismissed once it stands.
  app->show_warning = [this](const std::string& t, const std::string& m) {
    app->interp().eval_script("after 50 {if {[winfo exists .__tk__messagebox.ok]} {.__tk__messagebox.ok invoke}}");
    real_warning(t, m);
    warnings.push_back(t);
  };
  const std::string three = folder("three", 3), bad = single("bad.dcm", true);
  auto round = [&] {
    // Loaded, then cleared.
    drop({three});
    settle();
    app->clear_button_command();
    // Stopped at an unreadable file, then cancelled.
    drop({three, bad});
    settle();
    cancel_progress_window();
    // Cancelled while running; a drop meanwhile is refused with a box.
    std::promise<void> go;
    loader_thread_started_hook = [held = go.get_future().share()] { held.wait(); };
    drop({three});
    drop({bad});
    pump(200);
    cancel_progress_window();
    go.set_value();
    settle();
    loader_thread_started_hook = nullptr;
  };
  struct Counts {
    size_t commands, images, widgets, timers, progress_windows;
    bool operator==(const Counts&) const = default;
  };
  auto counts = [&] {
    tk::Interp& tcl = app->interp();
    auto n = [&](const char* script) { return tcl.list_elements(tcl.eval_script(script)).size(); };
    return Counts{n("info commands"), n("image names"), n("winfo children ."), n("after info"),
                  app->progress_windows.size()};
  };
  round();
  ASSERT_EQ(warnings.size(), 1u);
  const Counts after_one = counts();
  for (int i = 0; i < 4; ++i) round();
  const Counts after_five = counts();
  EXPECT_EQ(warnings.size(), 5u);
  EXPECT_EQ(after_five.commands, after_one.commands);
  EXPECT_EQ(after_five.images, after_one.images);
  EXPECT_EQ(after_five.widgets, after_one.widgets);
  EXPECT_EQ(after_five.timers, after_one.timers);
  EXPECT_EQ(after_five.progress_windows, after_one.progress_windows);
  EXPECT_LE(after_one.progress_windows, 1u);
}

}  // namespace
