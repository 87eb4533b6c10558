// The main window as start-up builds it, its warning boxes and its close box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "main/app.h"

namespace {

// Builds a real App on the source tree's data folder and questions its live widgets through Tcl,
// so the expectations are compared with what Tk itself reports. The fixture constructs the App
// under stdout capture, notes the tree's column widths, and only then runs the event loop once to
// lay the window out. The tests then read that state, drive the close handler from inside the
// loop, or open warning boxes that a timed Tcl script measures and dismisses. The last test stands
// outside the fixture because it needs a construction that fails.
AppOptions source_tree_options() { return AppOptions{KORVEL_SOURCE_DIR}; }

class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The launcher variable is read at start-up, and a value such as "abc" ends it with an error,
    // so one inherited from the caller's environment must not reach the App.
    unsetenv("KORVEL_LAUNCHER_PID");
    // Capture has to begin before the constructor runs, since the start-up lines are printed
    // during construction.
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(source_tree_options());
    startup_out = testing::internal::GetCapturedStdout();
    // Once laid out, the tree stretches its columns over the window's width.
    for (const char* c : {"#0", "fullpath", "kind", "row", "col"})
      width_before_layout[c] = tcl({".main.tree", "column", c, "-width"});
    // Handles the pending events so the window gets its real geometry; the sizes and positions
    // read by the tests are meaningful only after this.
    app->interp().update();
  }
  // Each element is passed as one Tcl word, so paths and texts with spaces need no quoting.
  std::string tcl(std::initializer_list<tk::TclObj> words) { return app->interp().call(words).str(); }

  std::unique_ptr<App> app;
  std::string startup_out;
  // Keyed by column name, with "#0" standing for the tree column.
  std::map<std::string, std::string> width_before_layout;
};

TEST_F(MainWindow, TitleSizeAndFixedSize) {
  EXPECT_EQ(tcl({"wm", "title", "."}), "DICOM Korvel Viewer ver 1.0");
  EXPECT_EQ(tcl({"wm", "state", "."}), "normal");
  EXPECT_EQ(tcl({"winfo", "width", "."}), "850");
  EXPECT_EQ(tcl({"winfo", "height", "."}), "350");
  EXPECT_EQ(tcl({"wm", "resizable", "."}), "0 0");
  EXPECT_EQ(tcl({"wm", "protocol", ".", "WM_DELETE_WINDOW"}), "on_closing");
}

TEST_F(MainWindow, BrowserTreeColumnsHeadingsAndWidths) {
  const std::string t = ".main.tree";
  EXPECT_EQ(tcl({"winfo", "class", t}), "Treeview");
  EXPECT_EQ(tcl({t, "cget", "-columns"}), "fullpath kind row col");
  EXPECT_EQ(tcl({t, "cget", "-selectmode"}), "extended");
  EXPECT_EQ(tcl({t, "cget", "-show"}), "tree headings");
  const struct {
    const char* col;
    const char* heading;
    const char* width;
  } cols[] = {{"#0", "ファイル / フォルダ", "180"},
              {"fullpath", "パス", "420"},
              {"kind", "種類", "50"},
              {"row", "Study", "50"},
              {"col", "Slice", "50"}};
  for (const auto& c : cols) {
    SCOPED_TRACE(c.col);
    EXPECT_EQ(tcl({t, "heading", c.col, "-text"}), c.heading);
    EXPECT_EQ(tcl({t, "heading", c.col, "-anchor"}), "w");
    // The configured widths add up to 180 + 420 + 50 + 50 + 50 = 750, less than the 850 pixel
    // window, so a width read after layout would be larger than the one set.
    EXPECT_EQ(width_before_layout.at(c.col), c.width);
    EXPECT_EQ(tcl({t, "column", c.col, "-anchor"}), "w");
  }
  EXPECT_TRUE(app->tree->children("").empty());
  // Scroll bars drive the tree and follow it.
  EXPECT_EQ(tcl({".main.ys", "cget", "-command"}), ".main.tree yview");
  EXPECT_EQ(tcl({".main.xs", "cget", "-command"}), ".main.tree xview");
  EXPECT_EQ(tcl({t, "cget", "-yscrollcommand"}), ".main.ys set");
  EXPECT_EQ(tcl({t, "cget", "-xscrollcommand"}), ".main.xs set");
}

TEST_F(MainWindow, ThemeHeadingStyleMenuButtonAndBindings) {
  EXPECT_EQ(tcl({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(tcl({"ttk::style", "lookup", "Treeview.Heading", "-background"}), "#e0e0e0");
  EXPECT_EQ(tcl({"ttk::style", "lookup", "Treeview.Heading", "-background", "active"}), "#c0c0c0");
  EXPECT_EQ(tcl({"ttk::style", "lookup", "Treeview.Heading", "-relief"}), "raised");

  EXPECT_EQ(tcl({".context_menu", "cget", "-tearoff"}), "0");
  // Index 0 is the first real entry only because tearoff is off; otherwise the tear-off line would
  // take that index.
  EXPECT_EQ(tcl({".context_menu", "entrycget", "0", "-label"}), "削除");

  EXPECT_EQ(tcl({".bottom.clear_button", "cget", "-text"}), "クリア");
  const std::string pack = tcl({"pack", "info", ".bottom.clear_button"});
  EXPECT_NE(pack.find("-side right"), std::string::npos) << pack;
  EXPECT_NE(pack.find("-padx 10 -pady 10"), std::string::npos) << pack;
  // The button sits in the lower right corner of the window.
  const int bx = std::stoi(tcl({"winfo", "rootx", ".bottom.clear_button"})) - std::stoi(tcl({"winfo", "rootx", "."}));
  const int by = std::stoi(tcl({"winfo", "rooty", ".bottom.clear_button"})) - std::stoi(tcl({"winfo", "rooty", "."}));
  // Root coordinates were subtracted to get an offset inside the window, so the button's left edge
  // must lie beyond 425 and its top edge beyond 175.
  EXPECT_GT(bx, 850 / 2);
  EXPECT_GT(by, 350 / 2);

  EXPECT_EQ(tcl({"bind", ".main.tree", "<<Drop>>"}), "drop %D");
  EXPECT_EQ(tcl({"bind", ".main.tree", "<<DropTargetTypes>>"}), "text/uri-list");  // DND_Files on X11
  EXPECT_EQ(tcl({"bind", ".", "<F5>"}), "test_select");
}

TEST_F(MainWindow, StartupPrintsItsLinesInOrder) {
  const std::string icon = std::string(KORVEL_SOURCE_DIR) + "/data/test_ico.ico";
  const std::vector<std::string> lines{"アイコンファイルのパス：" + icon + "\n", "Splash Screen has been removed\n",
                                       "イニシャライズ処理\n", "clam\n"};
  size_t at = 0;
  for (const auto& l : lines) {
    // The search starts where the previous match ended, so a line printed too early is not found;
    // other output between the lines is allowed.
    size_t p = startup_out.find(l, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l << "in:\n" << startup_out;
    at = p + l.size();
  }
}

TEST_F(MainWindow, ClosingEmptiesTheStoreEndsTheLoopAndDestroysTheWindow) {
  // The close box's handler, run from inside the loop as the window manager would.
  app->interp().eval_script("after 0 {uplevel #0 [wm protocol . WM_DELETE_WINDOW]}");
  testing::internal::CaptureStdout();
  // Returns only once the handler queued above has ended the loop, so that script must be
  // scheduled first.
  app->run();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ウィンドウが閉じられます\n"), std::string::npos) << out;
  // The interpreter outlives its main window, which is why it can still be asked.
  EXPECT_FALSE(app->interp().window_exists("."));
  EXPECT_TRUE(app->DF->ret_directory.empty());
}

// Each line of a warning's text stands on one line of its box (the screen
// of the tests is wide enough), as the same text does in a label that never
// wraps, and the box shows the text as it is.
TEST_F(MainWindow, WarningBoxesShowEachLineOfTheirTextWhole) {
  // Measures the box once it stands, then dismisses it.
  app->interp().eval_script(R"tcl(
    proc ::inspect_box {} {
      set w .__tk__messagebox
      if {![winfo exists $w.ok] || ![winfo ismapped $w]} { after 20 ::inspect_box; return }
      set ::box_text [$w.msg cget -text]
      set ::box_height [winfo reqheight $w.msg]
      set ::box_width [winfo width $w]
      ttk::label .one_line -text $::box_text -font TkCaptionFont -wraplength 0
      set ::one_line_height [winfo reqheight .one_line]
      destroy .one_line
      $w.ok invoke
    }
  )tcl");
  const struct {
    const char* title;
    const char* text;
  } boxes[] = {
      {"上限", "表示ウィンドウは最大 10 個までです。\n現在 5 個開いているため、これ以上追加できません。"},
      {"読み込み中", "読み込み中のため、クリアできません。キャンセルしてください。"},
      {"読み込み中", "読み込み中のため、追加できません。読み込み完了後に再度ドロップしてください。"},
      {"読み込み中", "読み込み中のため、削除できません。読み込み完了後に再度お試しください。"},
      {"エラー", "dicomファイルは見つかりませんでした。"},
  };
  for (const auto& b : boxes) {
    SCOPED_TRACE(b.text);
    // Queued before the box opens, because show_warning holds the test until the box is dismissed;
    // the script retries each 20 ms until the box is mapped, then presses its button.
    app->interp().eval_script("after 20 ::inspect_box");
    app->show_warning(b.title, b.text);
    EXPECT_EQ(tcl({"set", "::box_text"}), b.text);
    // A wrapped line would make the message taller than the unwrapped label. The first text has a
    // newline, so both sides measure two lines there.
    EXPECT_EQ(tcl({"set", "::box_height"}), tcl({"set", "::one_line_height"}));
    EXPECT_LE(std::stoi(tcl({"set", "::box_width"})), std::stoi(tcl({"winfo", "screenwidth", "."})));
  }
}

TEST(Startup, MissingIconEndsStartup) {
  unsetenv("KORVEL_LAUNCHER_PID");
  testing::internal::CaptureStdout();
  // The exception leaves the constructor, so no App exists afterwards and nothing needs closing.
  EXPECT_THROW(App(AppOptions{"/nonexistent-folder"}), StartupError);
  testing::internal::GetCapturedStdout();
}

}  // namespace
