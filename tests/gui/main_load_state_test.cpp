// The store as a load leaves it, seen from the main window: a new load's
// progress window counts that load's files, not the previous load's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "study_store/progress_window.h"
#include "study_store/slice_loader.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/event_loop.h"

using tk::TclObj;

namespace {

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
  }
  void make_app() {
    unsetenv("KORVEL_LAUNCHER_PID");
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    testing::internal::GetCapturedStdout();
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

  fixtures::TempDir tmp;
  std::unique_ptr<App> app;
  std::vector<std::string> warnings;
  std::promise<void> go_;
  bool released_ = false;
};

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

}  // namespace
