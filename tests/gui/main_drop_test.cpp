// Dropping paths onto the browser and clearing it: the refusals, the undo of
// a drop over the window limit, the start of a load, and the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "tests/support/dicom_fixtures.h"

namespace fs = std::filesystem;
using tk::TclObj;

namespace {

struct Warning {
  std::string title, message;
  bool operator==(const Warning&) const = default;
};

class Drop : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KORVEL_LAUNCHER_PID");
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    testing::internal::GetCapturedStdout();
    app->show_warning = [this](const std::string& t, const std::string& m) { warnings.push_back({t, m}); };
    app->thread_comp_check = [this](int added, int before) { watches.emplace_back(added, before); };
    app->interp().update();
  }
  void TearDown() override {
    if (app) wait_for_load_end();
  }

  std::string dicom(const std::string& name) {
    const std::string p = dir.file(name);
    fixtures::write_fixture(p, fixtures::FixtureSpec{});
    return p;
  }
  std::string folder(const std::string& name, int files) {
    const std::string p = dir.file(name);
    fs::create_directory(p);
    for (int i = 0; i < files; ++i) fixtures::write_fixture(p + "/s" + std::to_string(i) + ".dcm", fixtures::FixtureSpec{});
    return p;
  }
  // The drop as tkdnd hands it over: one Tcl list of paths. Its warning box
  // comes once the handler has returned, as the event loop would show it.
  std::string drop(const std::vector<std::string>& paths) {
    std::vector<TclObj> words(paths.begin(), paths.end());
    testing::internal::CaptureStdout();
    app->drop(TclObj::list(words));
    app->show_pending_warnings();
    return testing::internal::GetCapturedStdout();
  }
  // The whole way through tkdnd's XDND handlers, with the selection served
  // by this process: the files as a text/uri-list of percent-encoded URIs.
  // Returns the action the handler answers; warnings_at_answer holds the
  // boxes shown by then.
  std::string tkdnd_drop(const std::vector<std::string>& files) {
    std::string uri_list;
    for (const auto& f : files) uri_list += file_uri(f) + "\r\n";
    tk::Interp& tcl = app->interp();
    tcl.call({"set", "::dnd_payload", uri_list});
    tcl.eval_script(
        "proc ::dnd_payload_get {offset max} {string range $::dnd_payload $offset [expr {$offset + $max - 1}]}\n"
        "selection own -selection XdndSelection .\n"
        "selection handle -selection XdndSelection -type text/uri-list . ::dnd_payload_get\n"
        "set src [winfo id .]\n"
        "::tkdnd::xdnd::_HandleXdndEnter .main.tree $src {text/uri-list}\n"
        "::tkdnd::xdnd::_HandleXdndPosition .main.tree [winfo rootx .main.tree] [winfo rooty .main.tree] $src\n");
    testing::internal::CaptureStdout();
    const std::string action = tcl.eval_script("::tkdnd::xdnd::_HandleXdndDrop 0").str();
    testing::internal::GetCapturedStdout();
    warnings_at_answer = warnings;
    return action;
  }
  static std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char ch : path) {
      if (std::isalnum(ch) || std::string("/._-~").find(static_cast<char>(ch)) != std::string::npos) {
        uri += static_cast<char>(ch);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", ch);
        uri += buf;
      }
    }
    return uri;
  }
  // Adds series straight to the store and browser, as earlier drops would have.
  void preload(int series) {
    std::vector<std::string> paths;
    for (int i = 0; i < series; ++i) paths.push_back(dicom("pre" + std::to_string(i) + ".dcm"));
    testing::internal::CaptureStdout();
    app->DF->serch_file(*app->tree, paths, true);
    testing::internal::GetCapturedStdout();
  }
  void wait_for_load_end() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->DF->loading_thread_alive() && std::chrono::steady_clock::now() < until) {
      app->interp().update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app->DF->loading_thread_alive()) << "the load did not end";
  }
  size_t top_items() { return app->tree->children("").size(); }

  fixtures::TempDir dir;
  std::unique_ptr<App> app;
  std::vector<Warning> warnings, warnings_at_answer;
  std::vector<std::pair<int, int>> watches;
};

TEST_F(Drop, NothingDicomWarnsAndChangesNothing) {
  const std::string text = dir.file("notes.txt");
  std::ofstream(text) << "hello";
  fs::create_directory(dir.file("empty"));
  const std::string out = drop({text, dir.file("empty"), dir.file("missing")});
  EXPECT_NE(out.find("見つかったdicomファイル数：0\n"), std::string::npos) << out;
  EXPECT_EQ(warnings, (std::vector<Warning>{{"エラー", "dicomファイルは見つかりませんでした。"}}));
  EXPECT_EQ(top_items(), 0u);
  EXPECT_TRUE(app->DF->ret_directory.empty());
  EXPECT_TRUE(app->DF->d_data.empty());
  EXPECT_TRUE(app->DF->index_to_iid.empty());
  EXPECT_TRUE(app->progress_windows.empty());
  EXPECT_TRUE(watches.empty());
}

TEST_F(Drop, AcceptedDropLoadsItsRowsInDropOrder) {
  const std::string f1 = folder("first", 3), f2 = folder("second", 2), single = dicom("with blank.dcm");
  std::ofstream(dir.file("first") + "/readme.txt") << "x";
  const std::string out = drop({f1, single, f2});
  EXPECT_NE(out.find("見つかったdicomファイル数：6\n"), std::string::npos) << out;
  EXPECT_TRUE(warnings.empty());

  ASSERT_EQ(app->DF->ret_directory.size(), 3u);
  EXPECT_EQ(std::get<SlicePaths>(app->DF->ret_directory[0])->size(), 3u);
  EXPECT_EQ(std::get<std::string>(app->DF->ret_directory[1]), single);
  EXPECT_EQ(std::get<SlicePaths>(app->DF->ret_directory[2])->size(), 2u);
  const auto top = app->tree->children("");
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(app->tree->get(top[1], "fullpath"), single);
  EXPECT_EQ(app->DF->load_start, 0);
  EXPECT_EQ(app->DF->load_end, 3);
  EXPECT_EQ(app->progress_windows.size(), 1u);
  EXPECT_EQ(watches, (std::vector<std::pair<int, int>>{{3, 0}}));

  wait_for_load_end();
  EXPECT_EQ(app->DF->i_data.size(), 3u);
  EXPECT_EQ(app->DF->comp_num, 6);
}

TEST_F(Drop, WindowLimitCountsOpenWindowsPlusNewSeries) {
  const struct Case {
    int open;
    bool accepted;
  } cases[] = {{7, true}, {8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    app.reset();  // a fresh App per case
    SetUp();
    watches.clear();
    warnings.clear();
    preload(c.open);
    for (int i = 0; i < c.open; ++i) app->w_num.push_back(i);
    const auto before_items = app->tree->children("");
    const auto before_map = app->DF->index_to_iid;

    drop({dicom("n1.dcm"), folder("n2", 2), dicom("n3.dcm")});
    if (c.accepted) {
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(app->DF->ret_directory.size(), 10u);
      EXPECT_EQ(app->DF->load_start, 7);
      EXPECT_EQ(app->DF->load_end, 10);
      EXPECT_EQ(watches, (std::vector<std::pair<int, int>>{{3, 7}}));
      wait_for_load_end();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "上限");
    EXPECT_EQ(warnings[0].message,
              "表示ウィンドウは最大 10 個までです。\n現在 8 個開いているため、これ以上追加できません。");
    // Browser and store as before the drop.
    EXPECT_EQ(app->tree->children(""), before_items);
    EXPECT_EQ(app->DF->ret_directory.size(), 8u);
    EXPECT_EQ(app->DF->d_data.size(), 8u);
    EXPECT_EQ(app->DF->index_to_iid, before_map);
    EXPECT_TRUE(watches.empty());
    EXPECT_TRUE(app->progress_windows.empty());

    // Two more fit, numbered from where the refused drop began.
    warnings.clear();
    drop({dicom("m1.dcm"), folder("m2", 1)});
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(app->DF->ret_directory.size(), 10u);
    EXPECT_EQ(app->DF->load_start, 8);
    EXPECT_EQ(app->DF->load_end, 10);
    const auto top = app->tree->children("");
    ASSERT_EQ(top.size(), 10u);
    EXPECT_EQ(app->tree->get(top[8], "row"), "8");
    EXPECT_EQ(app->tree->get(top[9], "row"), "9");
    EXPECT_EQ(app->DF->index_to_iid.at({9, std::nullopt}), top[9]);
    EXPECT_EQ(app->tree->get(app->DF->index_to_iid.at({9, 0}), "row"), "9");
  }
}

TEST_F(Drop, DropAndClearButtonAreRefusedWhileALoadRuns) {
  drop({folder("f", 3)});
  ASSERT_TRUE(app->DF->loading_thread_alive());  // its rows land only through the event loop

  const std::string out = drop({dicom("later.dcm")});
  EXPECT_EQ(out.find("見つかったdicomファイル数"), std::string::npos) << "searched during a load";
  app->clear_button_command();
  EXPECT_EQ(warnings,
            (std::vector<Warning>{
                {"読み込み中", "読み込み中のため、追加できません。読み込み完了後に再度ドロップしてください。"},
                {"読み込み中", "読み込み中のため、クリアできません。キャンセルしてください。"}}));
  EXPECT_EQ(app->DF->ret_directory.size(), 1u);
  EXPECT_EQ(top_items(), 1u);

  // The clear itself always clears, and the running load's rows do not land.
  app->clear_list();
  EXPECT_EQ(top_items(), 0u);
  EXPECT_TRUE(app->DF->ret_directory.empty());
  wait_for_load_end();
  EXPECT_TRUE(app->DF->i_data.empty());
  EXPECT_TRUE(app->DF->w_WL.empty());
  EXPECT_TRUE(app->DF->slice_num.empty());

  // A later drop starts again at row 0.
  warnings.clear();
  drop({dicom("again.dcm")});
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(app->DF->load_start, 0);
  EXPECT_EQ(app->DF->load_end, 1);
  EXPECT_EQ(app->tree->get(app->tree->children("")[0], "row"), "0");
}

TEST_F(Drop, ClearClosesTheWindowsAndEmptiesEverything) {
  drop({folder("f", 2), dicom("a.dcm"), dicom("b.dcm")});
  wait_for_load_end();
  ASSERT_EQ(app->DF->i_data.size(), 3u);
  for (int r = 0; r < 3; ++r) app->w_num.push_back(app->m_window1->open(4, 4));
  ASSERT_EQ(app->w_num, (std::vector<int>{0, 1, 2}));
  app->interp().update();

  testing::internal::CaptureStdout();
  app->clear_list();
  testing::internal::GetCapturedStdout();
  for (const auto& frame : app->m_window1->frame_list) EXPECT_EQ(frame, "");
  EXPECT_TRUE(app->w_num.empty());
  EXPECT_EQ(top_items(), 0u);
  const Dicom_file& d = *app->DF;
  EXPECT_TRUE(d.ret_directory.empty() && d.d_data.empty() && d.index_to_iid.empty());
  EXPECT_TRUE(d.dicom_tags.empty() && d.i_data.empty() && d.w_WL.empty() && d.xray_WL.empty() &&
              d.xray_WW.empty() && d.slice_num.empty());
  EXPECT_NO_THROW(app->clear_list());  // an empty browser is fine

  drop({dicom("c.dcm")});
  EXPECT_EQ(app->DF->load_start, 0);
  EXPECT_EQ(app->DF->index_to_iid.count({0, std::nullopt}), 1u);
}

// A Japanese path with a blank, a Latin-1 name (bytes that are no UTF-8) and
// a name beyond U+FFFF arrive percent-encoded and reach the search as the
// bytes they have on disk; the tree shows the Japanese name as it is.
TEST_F(Drop, PercentEncodedPathsThroughTkdndKeepTheirBytes) {
  const std::string japanese = folder("日本 語", 1);
  const std::string latin1 = dicom("caf\xe9.dcm");
  const std::string beyond = dicom("\xf0\x9f\x98\x80.dcm");
  EXPECT_EQ(tkdnd_drop({japanese, latin1, beyond}), "copy");
  EXPECT_TRUE(warnings.empty());
  const auto top = app->tree->children("");
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(std::get<SlicePaths>(app->DF->ret_directory[0])->at(0), japanese + "/s0.dcm");
  EXPECT_EQ(std::get<std::string>(app->DF->ret_directory[1]), latin1);
  EXPECT_EQ(std::get<std::string>(app->DF->ret_directory[2]), beyond);
  EXPECT_EQ(app->tree->get(top[0], "fullpath"), japanese);
  EXPECT_EQ(app->interp().call({".main.tree", "item", top[0], "-text"}).str(), "日本 語");
}

// tkdnd answers the drag source when the drop handler returns, so no box may
// stand before that; what the drop did before its warning is done by then,
// and the box follows from the event loop.
TEST_F(Drop, WarningBoxComesAfterTheDropIsAnswered) {
  const std::string text = dir.file("notes.txt");
  std::ofstream(text) << "hello";
  const struct Case {
    const char* name;
    int open;          // windows open before the drop
    bool load_running;
    std::string title;
  } cases[] = {
      {"nothing DICOM", 0, false, "エラー"},
      {"over the window limit", 9, false, "上限"},
      {"a load runs", 0, true, "読み込み中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    SetUp();
    warnings.clear();
    preload(c.open);
    for (int i = 0; i < c.open; ++i) app->w_num.push_back(i);
    if (c.load_running) {
      drop({folder(std::string("running ") + c.name, 2)});
      ASSERT_TRUE(app->DF->loading_thread_alive());
    }
    const auto before_items = app->tree->children("");
    const size_t before_rows = app->DF->ret_directory.size();

    std::vector<std::string> dropped{text};
    if (c.title != "エラー") dropped = {folder(std::string("two ") + c.name, 2), dicom(std::string("one ") + c.name)};
    EXPECT_EQ(tkdnd_drop(dropped), "copy");
    EXPECT_TRUE(warnings_at_answer.empty()) << "a box stood before the drop was answered";
    EXPECT_EQ(app->tree->children(""), before_items);
    EXPECT_EQ(app->DF->ret_directory.size(), before_rows);
    EXPECT_EQ(app->DF->d_data.size(), before_rows);

    app->interp().call({"update", "idletasks"});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, c.title);
    if (c.load_running) wait_for_load_end();
  }
}

// Boxes of drops made before the first box is shown, or while it stands,
// come one after another in drop order, never one inside another.
TEST_F(Drop, WarningBoxesOfSeveralDropsComeInOrderOneAtATime) {
  const std::string text = dir.file("notes.txt");
  std::ofstream(text) << "hello";
  int standing = 0, most_standing = 0;
  // A box runs the event loop while it stands, as a real one does (vwait).
  app->show_warning = [&](const std::string& t, const std::string& m) {
    most_standing = std::max(most_standing, ++standing);
    warnings.push_back({t, m});
    if (warnings.size() == 1) app->drop(TclObj::list({TclObj(text)}));  // a drop while the first box stands
    app->interp().update();
    --standing;
  };
  preload(10);
  for (int i = 0; i < 10; ++i) app->w_num.push_back(i);
  const std::string more = dicom("more.dcm");
  testing::internal::CaptureStdout();
  app->drop(TclObj::list({TclObj(text)}));
  app->drop(TclObj::list({TclObj(more)}));
  EXPECT_TRUE(warnings.empty());
  app->interp().call({"update", "idletasks"});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].title, "エラー");
  EXPECT_EQ(warnings[1].title, "上限");
  EXPECT_EQ(warnings[2].title, "エラー");
  EXPECT_EQ(most_standing, 1);
}

}  // namespace
