// Selecting in the study browser: the chosen slice is shown in its series'
// window, and the keyboard focus goes back to the tree afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/event_loop.h"
#include "viewer/viewer.h"

using tk::TclObj;

namespace {

class Selection : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KORVEL_LAUNCHER_PID");
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    app->clear_list();
    app->join_threads();
    testing::internal::GetCapturedStdout();
  }

  // Slice k of a series has pixel values 900 + base + k·20 + i: inside the CT window, so the shown
  // (windowed) slice is told apart by its minimum.
  void write_slice(const std::string& file, int value) {
    fixtures::FixtureSpec s;
    s.pixels.resize(16);
    for (int i = 0; i < 16; ++i) s.pixels[i] = 900 + value + i;
    fixtures::write_fixture(file, s);
  }
  std::string folder(const std::string& name, int n, int base) {
    const std::string dir = tmp.file(name);
    std::filesystem::create_directories(dir);
    for (int k = 0; k < n; ++k) write_slice(dir + "/s" + std::to_string(k) + ".dcm", base + k * 20);
    return dir;
  }
  std::string single(const std::string& name, int base) {
    write_slice(tmp.file(name), base);
    return tmp.file(name);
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
  // The minimum of what the row's window shows, and that of the row's slice col.
  double shown_min(int row) { return app->DF->i_screen.at(row)->grey().min(); }
  double slice_min(int row, int col) {
    return std::get<std::vector<arr::Image>>(app->DF->i_data.at(row)).at(col).min();
  }
  std::string tv() { return app->tree->path(); }
  // Selects like a click would: the focus item first, then the selection.
  std::string select(const std::string& iid) {
    testing::internal::CaptureStdout();
    app->interp().call({tv(), "focus", iid});
    app->interp().call({tv(), "selection", "set", TclObj::list({iid})});
    app->interp().update();
    return testing::internal::GetCapturedStdout();
  }

  fixtures::TempDir tmp;
  std::unique_ptr<App> app;
};

TEST_F(Selection, ShowsTheChosenSliceAndGivesTheFocusBackToTheTree) {
  load({folder("a", 4, 0), folder("b", 3, 100), single("one.dcm", 200)});
  auto& idx = app->DF->index_to_iid;
  app->DF->slice_num[1] = 2;
  app->viewer->change_dicom_image(1, 2);

  const struct Case {
    const char* name;
    RowCol item;
    int row, expected_slice;
    const char* message;  // a line the handler prints, "" for none
  } cases[] = {
      {"slice item", {0, 2}, 0, 2, ""},
      {"last slice item", {0, 3}, 0, 3, ""},
      {"folder item shows its first slice", {1, std::nullopt}, 1, 0, "[select] folder selected -> use first file: "},
      {"single-file item only raises", {2, std::nullopt}, 2, 0, "[select] kind=file but col is None -> skip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iid = idx.at(c.item);
    // Give the focus away first, so that its return is seen.
    app->interp().call({"focus", "-force", "."});
    const std::string out = select(iid);
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_EQ(app->DF->slice_num[c.row], c.expected_slice);
    EXPECT_EQ(shown_min(c.row), c.row == 2 ? std::get<arr::Image>(app->DF->i_data[2]).min()
                                           : slice_min(c.row, c.expected_slice));
    pump(30);
    EXPECT_EQ(app->interp().call({"focus", "-lastfor", "."}).str(), tv());
    EXPECT_EQ(app->interp().call({tv(), "focus"}).str(), iid);
    EXPECT_EQ(app->interp().call({tv(), "selection"}).str(), iid);
  }
}

TEST_F(Selection, RaiseDoesNotTakeTheFocus) {
  load({folder("a", 2, 0)});
  app->interp().call({"focus", "-force", tv()});
  pump(20);
  select(app->DF->index_to_iid.at({0, 1}));
  // Right after the handler, before the timer, no image window has been focused.
  EXPECT_EQ(app->interp().call({"focus", "-lastfor", "."}).str(), tv());
  EXPECT_EQ(app->DF->slice_num[0], 1);
}

TEST_F(Selection, GuardedSliceChangeStopsWithItsMessage) {
  load({folder("a", 3, 0)});
  const struct Case {
    const char* name;
    std::optional<int> row, slice;
    const char* message;
    int expected_slice;
  } cases[] = {
      {"negative slice clamps to 0", 0, -4, "", 0},
      {"slice beyond the end clamps to the last", 0, 99, "", 2},
      {"no slice", 0, std::nullopt, "", 2},
      {"row without a window entry", 5, 1, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    app->_safe_change_to(c.row, c.slice);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[select]"), std::string::npos) << out;
    EXPECT_EQ(app->DF->slice_num[0], c.expected_slice);
  }

  // A window that closed behind the row's back.
  app->w_num.push_back(7);
  testing::internal::CaptureStdout();
  app->_safe_change_to(1, 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[select] window not opened: row=1 win_id=7"),
            std::string::npos);
  app->w_num.pop_back();
}

TEST_F(Selection, F5SelectsTheSecondSeriesOrSaysThereIsNone) {
  load({folder("a", 2, 0)});
  testing::internal::CaptureStdout();
  app->test_select();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("該当するTreeviewノードが見つかりません: (1, None)"),
            std::string::npos);
  EXPECT_EQ(app->interp().call({tv(), "selection"}).str(), "");

  load({folder("b", 3, 100)});
  app->DF->slice_num[1] = 2;
  app->viewer->change_dicom_image(1, 2);
  testing::internal::CaptureStdout();
  app->test_select();
  app->interp().update();
  testing::internal::GetCapturedStdout();
  const std::string iid = app->DF->index_to_iid.at({1, std::nullopt});
  EXPECT_EQ(app->interp().call({tv(), "selection"}).str(), iid);
  EXPECT_EQ(app->interp().call({tv(), "focus"}).str(), iid);
  EXPECT_EQ(app->DF->slice_num[1], 0);  // handled like a click on the folder
  EXPECT_EQ(shown_min(1), slice_min(1, 0));
}

}  // namespace
