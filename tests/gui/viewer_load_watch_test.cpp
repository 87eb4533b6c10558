// The load watch: windows open once a load has ended with every file read,
// and never after a cancel or a failed load. Drives the whole program's
// drop with generated DICOM folders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/viewer_harness.h"
#include "viewer/viewer.h"

namespace {

class LoadWatch : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KORVEL_LAUNCHER_PID");
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    app->show_warning = [this](const std::string& t, const std::string& m) { warnings.push_back(t + ": " + m); };
  }
  void TearDown() override {
    app->clear_list();
    app->join_threads();
  }

  // A folder of n CT slices for one patient; slice k has pixel values k·100 + i.
  std::string folder(const std::string& name, int n, const std::string& patient, bool broken_last = false) {
    const std::string dir = tmp.file(name);
    std::filesystem::create_directories(dir);
    for (int k = 0; k < n; ++k) {
      fixtures::FixtureSpec s;
      s.patient_name = patient;
      s.study_date = "20240301";
      s.pixels.resize(16);
      for (int i = 0; i < 16; ++i) s.pixels[i] = k * 100 + i;
      s.with_pixel_data = !(broken_last && k == n - 1);
      fixtures::write_fixture(dir + "/s" + std::to_string(k) + ".dcm", s);
    }
    return dir;
  }

  void drop(const std::vector<std::string>& paths) {
    std::vector<tk::TclObj> words(paths.begin(), paths.end());
    app->drop(tk::TclObj::list(words));
  }
  // Runs the event loop until the load has ended and its watch has decided.
  std::string run_until_settled() {
    testing::internal::CaptureStdout();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) {
      app->interp().update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 30; ++i) {  // the watch re-checks every 100 ms
      app->interp().update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::internal::GetCapturedStdout();
  }
  int open_windows() {
    int n = 0;
    for (int s = 0; s < App::MAX_WINDOWS; ++s) n += app->m_window1->is_open(s);
    return n;
  }

  fixtures::TempDir tmp;
  std::unique_ptr<App> app;
  std::vector<std::string> warnings;
};

TEST_F(LoadWatch, EachDropOpensItsRowsInTheNextSlots) {
  drop({folder("a", 2, "First^One")});
  run_until_settled();
  ASSERT_EQ(app->w_num, (std::vector<int>{0}));

  drop({folder("b", 3, "Second^Two"), folder("c", 1, "Third^Three")});
  const std::string out = run_until_settled();
  EXPECT_EQ(out.find("ファイル読み込み途中中断"), std::string::npos);
  ASSERT_EQ(app->w_num, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(open_windows(), 3);
  EXPECT_EQ(app->DF->display_mode.size(), 3u);
  for (int row : {1, 2}) {
    EXPECT_EQ(app->DF->i_screen.at(row)->axes(), app->m_window1->get_ax(row));
    EXPECT_EQ(app->DF->slice_num.at(row), 0);
  }
  EXPECT_EQ(app->DF->i_text_handles.at(1)->at("TOP_LEFT")->get_text(), "Second^Two");
  EXPECT_EQ(app->DF->i_text_handles.at(2)->at("TOP_LEFT")->get_text(), "Third^Three");
  EXPECT_EQ(app->DF->i_text_handles.at(2)->at("TOP_RIGHT")->get_text(), "20240301");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(LoadWatch, NoWindowAfterACancelThatCameAfterTheLastFile) {
  // Hold the watch back so that the cancel lands between the end of the
  // load and the watch's check.
  auto watch = app->thread_comp_check;
  app->thread_comp_check = nullptr;
  drop({folder("a", 3, "First^One")});
  run_until_settled();
  ASSERT_EQ(app->DF->comp_num, app->DF->dicom_f_num);
  app->DF->cancel_flag = true;
  app->clear_list();
  testing::internal::CaptureStdout();
  watch(1, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ファイル読み込み途中中断"), std::string::npos);
  EXPECT_TRUE(app->w_num.empty());
  EXPECT_EQ(open_windows(), 0);
  EXPECT_TRUE(app->DF->display_mode.empty());
}

TEST_F(LoadWatch, NoWindowAfterAFailedLoad) {
  drop({folder("a", 2, "First^One"), folder("b", 3, "Second^Two", true)});
  const std::string out = run_until_settled();
  EXPECT_NE(out.find("ファイル読み込み途中中断"), std::string::npos);
  EXPECT_TRUE(app->w_num.empty());
  EXPECT_EQ(open_windows(), 0);
  EXPECT_TRUE(app->DF->display_mode.empty());
}

// The watch on a store set up directly: it must not open windows when rows
// and slots would come apart.
void add_path_only(Dicom_file& DF) {
  DF.ret_directory.push_back(std::string("/r.dcm"));
  DF.d_data.push_back(std::string("/r.dcm"));
}
// A loaded single-file CT row.
void add_loaded_row(Dicom_file& DF) {
  add_path_only(DF);
  DF.i_data.push_back(arr::Image::from(xt::xtensor<float, 2>(xt::zeros<float>({4, 4}))));
  DF.dicom_tags.push_back(TagsMap(std::make_shared<dicom::DataSet>()));
  DF.w_WL.push_back({WindowPair{40, 400}});
  DF.xray_WL.push_back(0.5);
  DF.xray_WW.push_back(1.0);
  DF.slice_num.push_back(0);
}

TEST(WatchOnStore, NoWindowWhileRowsAndSlotsDisagree) {
  const struct Case {
    const char* name;
    bool first_row_has_window;
    bool half_loaded_row;  // a row the search added, without loaded lists
  } cases[] = {
      {"a row of the store without loaded lists", true, true},
      {"a row before the load without its window", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerHarness h;
    add_loaded_row(h.DF);
    if (c.first_row_has_window) {
      h.viewer->open_plot_window(0, 1);
      h.viewer->set_dicom_image(std::vector<int>{0});
    }
    if (c.half_loaded_row) add_path_only(h.DF);
    add_loaded_row(h.DF);  // the row of the load being watched
    h.DF.dicom_f_num = 1;
    h.DF.comp_num = 1;
    const std::vector<int> before = h.w_num;

    testing::internal::CaptureStdout();
    h.viewer->thread_comp_check(1, static_cast<int>(h.DF.ret_directory.size()) - 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ファイル読み込み途中中断"), std::string::npos);
    EXPECT_EQ(h.w_num, before);
    EXPECT_EQ(h.m_window1.is_open(0), c.first_row_has_window);
    EXPECT_FALSE(h.m_window1.is_open(1));
  }
}

}  // namespace
