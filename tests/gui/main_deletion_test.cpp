// Deleting series and slices from the study browser: renumbering of rows and
// cols, reopening of the windows, and the close box of an image window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "study_store/progress_window.h"
#include "study_store/slice_loader.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/event_loop.h"
#include "viewer/viewer.h"

using tk::TclObj;

namespace {

class Deletion : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KORVEL_LAUNCHER_PID");
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    testing::internal::GetCapturedStdout();
    app->show_warning = [this](const std::string& t, const std::string& m) { warnings.push_back(t + ": " + m); };
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    app->clear_list();
    app->join_threads();
    testing::internal::GetCapturedStdout();
  }

  // Slice k of a folder has pixel values 900 + base + k·20 + i (inside the CT window).
  std::string folder(const std::string& name, int n, int base = 0) {
    const std::string dir = tmp.file(name);
    std::filesystem::create_directories(dir);
    for (int k = 0; k < n; ++k) {
      fixtures::FixtureSpec s;
      s.pixels.resize(16);
      for (int i = 0; i < 16; ++i) s.pixels[i] = 900 + base + k * 20 + i;
      fixtures::write_fixture(dir + "/s" + std::to_string(k) + ".dcm", s);
    }
    return dir;
  }
  void load(const std::vector<std::string>& paths) {
    std::vector<TclObj> words(paths.begin(), paths.end());
    testing::internal::CaptureStdout();
    app->drop(TclObj::list(words));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) pump(5);
    pump(300);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(app->w_num.size(), app->DF->ret_directory.size()) << "the series' windows did not open";
  }
  void pump(int ms) { fixtures::pump_events(app->interp(), ms); }
  std::string tv() { return app->tree->path(); }
  std::string iid(int row, std::optional<int> col = std::nullopt) { return app->DF->index_to_iid.at({row, col}); }
  // Selects the items and chooses "削除"; returns what was printed.
  std::string delete_items(const std::vector<std::string>& iids) {
    std::vector<TclObj> words(iids.begin(), iids.end());
    testing::internal::CaptureStdout();
    app->interp().call({tv(), "selection", "set", TclObj::list(words)});
    app->interp().update();
    app->interp().call({"on_menu_delete"});
    pump(50);
    return testing::internal::GetCapturedStdout();
  }
  std::vector<std::string> paths_of(int row) { return *std::get<SlicePaths>(app->DF->ret_directory.at(row)); }

  // Browser numbering, index_to_iid, w_num, the store's lists and the open
  // windows all agree; returns the slice count per row.
  std::vector<size_t> expect_consistent() {
    Dicom_file& d = *app->DF;
    const auto top = app->tree->children("");
    const size_t n = top.size();
    std::map<RowCol, std::string> expected;
    std::vector<size_t> slices;
    for (size_t r = 0; r < n; ++r) {
      EXPECT_EQ(app->tree->get(top[r], "row"), std::to_string(r));
      EXPECT_EQ(app->tree->get(top[r], "col"), "");
      expected[{static_cast<int>(r), std::nullopt}] = top[r];
      const auto kids = app->tree->children(top[r]);
      slices.push_back(kids.size());
      for (size_t c = 0; c < kids.size(); ++c) {
        EXPECT_EQ(app->tree->get(kids[c], "row"), std::to_string(r));
        EXPECT_EQ(app->tree->get(kids[c], "col"), std::to_string(c));
        expected[{static_cast<int>(r), static_cast<int>(c)}] = kids[c];
      }
    }
    EXPECT_EQ(d.index_to_iid, expected);
    for (size_t sz : {d.ret_directory.size(), d.i_data.size(), d.dicom_tags.size(), d.w_WL.size(),
                      d.xray_WL.size(), d.xray_WW.size(), d.slice_num.size(), d.display_mode.size(),
                      d.h_write_layer.size(), d.h_tool.size(), d.h_color.size(), d.last_mouse_pos.size(),
                      d.i_text_handles.size(), d.d_data.size(), app->w_num.size()})
      EXPECT_EQ(sz, n);
    int open = 0;
    for (int s = 0; s < App::MAX_WINDOWS; ++s) open += app->m_window1->is_open(s);
    EXPECT_EQ(open, static_cast<int>(n));
    return slices;
  }
  // Every row reopened in its own slot, showing slice 0 unless shown says otherwise.
  void expect_reopened(const std::vector<int>& shown = {}) {
    for (size_t r = 0; r < app->w_num.size(); ++r) {
      EXPECT_EQ(app->w_num[r], static_cast<int>(r));
      EXPECT_EQ(app->DF->slice_num[r], r < shown.size() ? shown[r] : 0);
      EXPECT_EQ(app->DF->i_screen.at(r)->axes(), app->m_window1->get_ax(static_cast<int>(r)));
    }
  }

  fixtures::TempDir tmp;
  std::unique_ptr<App> app;
  std::vector<std::string> warnings;
};

TEST_F(Deletion, WholeSeriesRenumbersAndReopens) {
  // Each case starts from folders a (2 slices), b (3) and c (4) and deletes
  // what it selects; the remaining folders are given by their slice counts.
  const struct Case {
    const char* name;
    std::vector<RowCol> selected;
    std::vector<size_t> remaining;
    std::vector<int> shown;  // slice per row after the deletion (default 0)
  } cases[] = {
      {"middle series", {{1, std::nullopt}}, {2, 4}, {}},
      {"all slices of a folder", {{2, 0}, {2, 1}, {2, 2}, {2, 3}}, {2, 3}, {}},
      // The slices stay selected; the selection change of the deletion shows the last of them.
      {"a folder together with slices of another: only the folder", {{1, 0}, {0, std::nullopt}, {2, 1}}, {3, 4},
       {0, 1}},
      {"every series", {{0, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load({folder("a", 2), folder("b", 3), folder("c", 4)});
    app->DF->slice_num[2] = 3;
    std::vector<std::string> items;
    for (const auto& rc : c.selected) items.push_back(app->DF->index_to_iid.at(rc));
    const std::string out = delete_items(items);
    EXPECT_EQ(out.find("[WARN]"), std::string::npos) << out;
    EXPECT_EQ(expect_consistent(), c.remaining);
    expect_reopened(c.shown);
    for (size_t r = 0; r < c.remaining.size(); ++r) EXPECT_EQ(paths_of(r).size(), c.remaining[r]);
    testing::internal::CaptureStdout();
    app->clear_list();
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Deletion, SlicesLeaveTheOtherSeriesAlone) {
  load({folder("a", 2), folder("b", 4, 100)});
  app->DF->slice_num[1] = 3;
  app->viewer->change_dicom_image(1, 3);
  const auto other_screen = app->DF->i_screen[0];
  auto before = paths_of(1);

  delete_items({iid(1, 1)});
  EXPECT_EQ(expect_consistent(), (std::vector<size_t>{2, 3}));
  before.erase(before.begin() + 1);
  EXPECT_EQ(paths_of(1), before);
  EXPECT_EQ(paths_of(1), *std::get<SlicePaths>(app->DF->d_data[1]));
  const int shown = app->DF->slice_num[1];
  ASSERT_GE(shown, 0);
  ASSERT_LE(shown, 2);
  EXPECT_EQ(app->DF->i_screen[1]->grey().min(),
            std::get<std::vector<arr::Image>>(app->DF->i_data[1]).at(shown).min());
  EXPECT_EQ(app->DF->i_screen[0], other_screen);  // not reopened
  EXPECT_EQ(app->w_num, (std::vector<int>{0, 1}));

  // Two more at once leave one slice; the series stays.
  delete_items({iid(1, 0), iid(1, 2)});
  EXPECT_EQ(expect_consistent(), (std::vector<size_t>{2, 1}));
  EXPECT_EQ(paths_of(1), (std::vector<std::string>{before[1]}));
  EXPECT_EQ(app->DF->slice_num[1], 0);
}

TEST_F(Deletion, CloseBoxRemovesItsSeries) {
  load({folder("a", 2), folder("b", 3), folder("c", 1)});
  const std::string kept = iid(2);
  testing::internal::CaptureStdout();
  app->m_window1->_on_wm_delete(1);
  pump(50);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[WARN] close_s_window failed:"), std::string::npos) << out;
  EXPECT_NE(out.find("ウィンドウNo:"), std::string::npos) << out;
  EXPECT_EQ(expect_consistent(), (std::vector<size_t>{2, 1}));
  expect_reopened();
  EXPECT_EQ(iid(1), kept);
}

TEST_F(Deletion, RightClickBelowTheLastItemShowsNoMenu) {
  load({folder("a", 2)});
  app->interp().call({tv(), "selection", "set", TclObj::list({iid(0, 1)})});
  app->interp().update();
  app->tree_on_right_click(300, 100, 100);
  app->interp().update();
  EXPECT_EQ(app->interp().call({"winfo", "ismapped", app->context_menu}).str(), "0");
  EXPECT_EQ(app->interp().call({tv(), "selection"}).str(), iid(0, 1));
}

TEST_F(Deletion, RefusedWhileALoadRuns) {
  load({folder("a", 2)});
  app->interp().call({tv(), "selection", "set", TclObj::list({iid(0)})});
  // Hold the next load's watch back; a large folder keeps the loader busy.
  app->thread_comp_check = nullptr;
  testing::internal::CaptureStdout();
  app->drop(TclObj::list({TclObj(folder("big", 400))}));
  testing::internal::GetCapturedStdout();
  if (!app->DF->loading_thread_alive()) GTEST_SKIP() << "the load ended before the deletion";
  app->interp().call({tv(), "selection", "set", TclObj::list({iid(0)})});
  app->on_menu_delete();
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "読み込み中: 読み込み中のため、削除できません。読み込み完了後に再度お試しください。"}));
  EXPECT_TRUE(app->tree->exists(iid(0)));
  EXPECT_EQ(app->w_num, (std::vector<int>{0}));
}

TEST_F(Deletion, CloseBoxDuringALoadKeepsTheLoadingSeries) {
  load({folder("a", 2), folder("b", 1)});
  testing::internal::CaptureStdout();
  app->drop(TclObj::list({TclObj(folder("big", 400))}));
  const bool running = app->DF->loading_thread_alive();
  if (running) app->m_window1->_on_wm_delete(0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) pump(5);
  pump(300);
  testing::internal::GetCapturedStdout();
  if (!running) GTEST_SKIP() << "the load ended before the window was closed";
  // "a" is gone; "b" moved to row 0 and the loaded folder got its window as row 1.
  EXPECT_EQ(expect_consistent(), (std::vector<size_t>{1, 400}));
  EXPECT_EQ(app->w_num, (std::vector<int>{0, 1}));
  EXPECT_EQ(paths_of(1).size(), 400u);
}

// The loading thread waits after counting file `at` until the guard goes.
class LoaderHeldAt {
 public:
  explicit LoaderHeldAt(int at) {
    loader_file_counted_hook = [this, at, go = go_.get_future().share()](int n) {
      if (n != at) return;
      reached = true;
      go.wait();
    };
  }
  ~LoaderHeldAt() {
    release();
    // The hook is only ever called by a load; this one ends without it.
    loader_file_counted_hook = nullptr;
  }
  void release() {
    if (released_) return;
    released_ = true;
    go_.set_value();
  }
  std::atomic<bool> reached{false};

 private:
  std::promise<void> go_;
  bool released_ = false;
};

TEST_F(Deletion, CloseBoxAfterALoadingRowLandedKeepsRowsAndSlotsAligned) {
  load({folder("e", 1)});
  LoaderHeldAt held(2);
  // Row "a" of the load lands; the loader waits inside "f".
  testing::internal::CaptureStdout();
  app->drop(TclObj::list({TclObj(folder("a", 1)), TclObj(folder("f", 2))}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(held.reached && app->DF->i_data.size() == 2) && std::chrono::steady_clock::now() < until) pump(5);
  app->m_window1->_on_wm_delete(0);
  pump(50);
  testing::internal::GetCapturedStdout();
  // Only the series that had a window is reopened, and it is gone.
  EXPECT_TRUE(app->w_num.empty());
  for (int s = 0; s < App::MAX_WINDOWS; ++s) EXPECT_FALSE(app->m_window1->is_open(s)) << s;

  held.release();
  testing::internal::CaptureStdout();
  while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) pump(5);
  pump(300);
  testing::internal::GetCapturedStdout();
  // The watch opened the load's two series in slots 0 and 1.
  EXPECT_EQ(expect_consistent(), (std::vector<size_t>{1, 2}));
  expect_reopened();
}

TEST_F(Deletion, CloseBoxWhileAFailedLoadStandsOpensNoWindowForIt) {
  load({folder("e", 1)});
  const std::string broken = folder("f", 2);
  fixtures::FixtureSpec no_pixels;
  no_pixels.with_pixel_data = false;
  fixtures::write_fixture(broken + "/s1.dcm", no_pixels);
  testing::internal::CaptureStdout();
  app->drop(TclObj::list({TclObj(folder("a", 1)), TclObj(broken)}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) pump(5);
  pump(300);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(app->DF->i_data.size(), 2u);  // "e" and "a"; "f" failed

  testing::internal::CaptureStdout();
  app->m_window1->_on_wm_delete(0);
  pump(50);
  testing::internal::GetCapturedStdout();
  // "a" came with a load that failed: it gets no window.
  EXPECT_TRUE(app->w_num.empty());
  for (int s = 0; s < App::MAX_WINDOWS; ++s) EXPECT_FALSE(app->m_window1->is_open(s)) << s;
  const auto top = app->tree->children("");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(app->tree->get(top[1], "row"), "1");
  EXPECT_EQ(app->DF->ret_directory.size(), 2u);
  EXPECT_EQ(app->DF->i_data.size(), 1u);

  // The progress window still stands; its cancel clears everything.
  ASSERT_FALSE(app->progress_windows.empty());
  testing::internal::CaptureStdout();
  app->progress_windows.back()->cancel_loading();
  pump(300);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(expect_consistent(), std::vector<size_t>{});
}

}  // namespace
