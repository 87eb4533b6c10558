// The image windows driven by the real pointer and keyboard: xdotool moves
// the X pointer, presses buttons and keys under Xvfb, and the test pumps the
// Tk event loop so that the program receives the X events as a user's would.
// It then reads the store, the window manager and the rendered frame.
//
// Needs $DISPLAY with no window manager (windows sit where they are placed)
// and xdotool on PATH.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "main/app.h"
#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "platform/plot/figure_canvas.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer/viewer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlices = 10;
constexpr int kSize = 64;
// Where the image window is put: right of the main window, fully on screen.
constexpr int kWinX = 900, kWinY = 0;
// A spot on the root window outside every window of the program.
constexpr int kOutsideX = 1900, kOutsideY = 1070;
constexpr double kZoom = 1.05;  // the factor the viewer sets up

struct Limits {
  std::pair<double, double> x, y;
  double width() const { return x.second - x.first; }
  double height() const { return y.second - y.first; }
};

class ImageWindowPointer : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KORVEL_LAUNCHER_PID");
    testing::internal::CaptureStdout();
    app = std::make_unique<App>(AppOptions{KORVEL_SOURCE_DIR});
    log += testing::internal::GetCapturedStdout();
    app->show_warning = [this](const std::string& t, const std::string& m) { log += "warning " + t + m + "\n"; };
    move_root(kOutsideX, kOutsideY);
  }
  void TearDown() override {
    if (!app) return;
    move_root(kOutsideX, kOutsideY);
    testing::internal::CaptureStdout();
    app->clear_list();
    app->join_threads();
    app.reset();
    testing::internal::GetCapturedStdout();
  }

  // A folder of CT slices windowed at level 0, width 100, so that the window
  // clips: the picture shows every change of level or width. The values grow
  // to the right, upward and with the file number; the two halves of the
  // folder belong to two patients.
  std::string ct_folder() {
    const std::string dir = tmp.file("ct");
    std::filesystem::create_directories(dir);
    for (int k = 0; k < kSlices; ++k) {
      fixtures::FixtureSpec s;
      s.rows = s.cols = kSize;
      s.window_center = {0};
      s.window_width = {100};
      s.patient_name = k < kSlices / 2 ? "Alpha^One" : "Beta^Two";
      s.study_date = "20240301";
      s.pixels.resize(kSize * kSize);
      for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c) s.pixels[r * kSize + c] = 1024 - 150 + 3 * c + (kSize - 1 - r) + 5 * k;
      fixtures::write_fixture(dir + "/s" + std::to_string(k) + ".dcm", s);
    }
    return dir;
  }
  // A radiograph of cols × rows (no window values, unsigned) whose value at
  // (row, col) is value(row, col).
  template <typename Value>
  static fixtures::FixtureSpec radiograph(int cols, int rows, Value value) {
    fixtures::FixtureSpec s;
    s.rows = rows;
    s.cols = cols;
    s.modality = "CR";
    s.window_center.clear();
    s.window_width.clear();
    s.slope.reset();
    s.intercept.reset();
    s.is_signed = false;
    s.pixels.resize(static_cast<size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) s.pixels[static_cast<size_t>(r) * cols + c] = value(r, c);
    return s;
  }
  std::string radiograph_folder() {
    const std::string dir = tmp.file("cr");
    std::filesystem::create_directories(dir);
    for (int k = 0; k < 3; ++k)
      fixtures::write_fixture(dir + "/r" + std::to_string(k) + ".dcm",
                              radiograph(kSize, kSize, [k](int r, int c) { return 100 + 8 * c + 2 * r + 30 * k; }));
    return dir;
  }
  // One radiograph file, a smooth grey ramp (the drawing base made of it
  // holds no red).
  std::string radiograph_file(int cols, int rows) {
    const std::string path = tmp.file("cr_" + std::to_string(cols) + "x" + std::to_string(rows) + ".dcm");
    fixtures::write_fixture(path, radiograph(cols, rows, [](int r, int c) { return 1000 + c + r; }));
    return path;
  }

  // Drops the folder, waits for its window and puts the window at
  // (kWinX, kWinY); the pointer then enters it, which focuses slot 0.
  void load(const std::string& folder) {
    app->drop(tk::TclObj::list({tk::TclObj(folder)}));
    const auto until = Clock::now() + std::chrono::seconds(20);
    while ((app->DF->loading_thread_alive() || !app->m_window1->is_open(0)) && Clock::now() < until) pump(20);
    ASSERT_TRUE(app->m_window1->is_open(0)) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    top = app->m_window1->frame_list[0];
    app->interp().call({"wm", "geometry", top, "+" + std::to_string(kWinX) + "+" + std::to_string(kWinY)});
    while (Clock::now() < until && !(root_x() == kWinX && root_y() == kWinY && canvas_size_settled())) pump(20);
    ASSERT_EQ(root_x(), kWinX);
    ASSERT_EQ(root_y(), kWinY);
    pump(100);
    move(400, 440);
    ASSERT_EQ(app->m_window1->get_focus_now(), 0) << "the pointer's <Enter> did not reach the image window";
  }

  int winfo(const char* what, const std::string& w) {
    return std::stoi(app->interp().call({"winfo", what, w}).str());
  }
  int root_x() { return winfo("rootx", top); }
  int root_y() { return winfo("rooty", top); }
  bool canvas_size_settled() {
    cairo_surface_t* f = frame();
    return f && cairo_image_surface_get_width(f) == winfo("width", top) &&
           cairo_image_surface_get_height(f) == winfo("height", top);
  }

  // Runs the event loop for a while so that Tk takes in the X events that
  // xdotool caused; the program's trace lines go to the log.
  void pump(int ms = 60) {
    testing::internal::CaptureStdout();
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    do {
      app->interp().update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (Clock::now() < until);
    log += testing::internal::GetCapturedStdout();
  }
  void xdo(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    pump();
  }
  // Moves the pointer to a root position. xdotool's --sync can wait for
  // seconds when the pointer is already there, so that move is left out.
  void move_root(int x, int y) {
    const auto p = app->interp().split_list(app->interp().call({"winfo", "pointerxy", "."}));
    if (p.size() == 2 && std::stoi(p[0]) == x && std::stoi(p[1]) == y) return;
    xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  }
  // Pointer positions are given in the image window's pixels.
  void move(int x, int y) { move_root(kWinX + x, kWinY + y); }
  // Press at the first point, move through the others one motion event
  // each, release at the last.
  void drag(int button, const std::vector<std::pair<int, int>>& path) {
    const std::string b = std::to_string(button);
    move(path.front().first, path.front().second);
    xdo("mousedown " + b);
    for (size_t i = 1; i < path.size(); ++i) move(path[i].first, path[i].second);
    xdo("mouseup " + b);
  }
  void wheel(int button, int notches = 1) {
    xdo("click --repeat " + std::to_string(notches) + " --delay 30 " + std::to_string(button));
  }

  Limits limits() {
    const plot::Axes* ax = app->m_window1->ax_list[0];
    return {ax->get_xlim(), ax->get_ylim()};
  }
  cairo_surface_t* frame() {
    auto& c = app->m_window1->canv_list[0];
    return c ? c->frame() : nullptr;
  }
  // The grey (red channel) of the rendered frame at a window pixel.
  int frame_grey(int x, int y) {
    cairo_surface_t* f = frame();
    cairo_surface_flush(f);
    const unsigned char* p = cairo_image_surface_get_data(f) + y * cairo_image_surface_get_stride(f) + x * 4;
    return p[2];
  }
  std::vector<unsigned char> frame_bytes() {
    cairo_surface_t* f = frame();
    cairo_surface_flush(f);
    const unsigned char* d = cairo_image_surface_get_data(f);
    return {d, d + cairo_image_surface_get_stride(f) * cairo_image_surface_get_height(f)};
  }
  // The box (x, y, width, height) in window pixels that the last frame drew
  // the axes in.
  std::array<double, 4> picture_box() {
    cairo_surface_t* f = frame();
    return app->m_window1->ax_list[0]->drawn_box(cairo_image_surface_get_width(f), cairo_image_surface_get_height(f));
  }
  // Checks the frame on a grid of window pixels against the shown slice's
  // data as the current limits place it: each pixel must show the grey of
  // the image pixel under it.
  void expect_frame_follows_limits() {
    const auto& artist = *app->DF->i_screen.at(0);
    const auto box = picture_box();
    const Limits l = limits();
    const auto data = artist.grey().to_float();
    const auto [lo, hi] = artist.get_clim();
    int checked = 0;
    // Rows away from the top and bottom, where the corner texts cover the image.
    for (double fx = 0.05; fx < 1; fx += 0.1)
      for (double fy = 0.15; fy < 0.86; fy += 0.1) {
        const double px = box[0] + fx * box[2], py = box[1] + fy * box[3];
        const double ix = l.x.first + fx * l.width(), iy = l.y.second - fy * l.height();
        // Stay away from pixel edges, where rounding may pick either side.
        if (std::abs(ix - std::round(ix)) > 0.4 || std::abs(iy - std::round(iy)) > 0.4) continue;
        const double v = data(static_cast<size_t>(std::lround(iy)), static_cast<size_t>(std::lround(ix)));
        const int want = std::min(255, static_cast<int>((v - lo) / (hi - lo) * 256));
        EXPECT_NEAR(frame_grey(static_cast<int>(px), static_cast<int>(py)), want, 2)
            << "window pixel " << px << "," << py << " image point " << ix << "," << iy;
        ++checked;
      }
    EXPECT_GT(checked, 10);
  }

  // Where the canvas draws the centre of pixel (col, row) of row 0's drawing
  // layer, in window pixels: the layer is stretched over the image's extent,
  // and the limits map the extent onto the drawn box.
  std::pair<double, double> layer_to_window(double col, double row) {
    const auto& layer = *app->DF->h_write_layer.at(0);
    const auto [l, r, b, t] = app->DF->i_screen.at(0)->get_extent();
    const double x = l + (col + 0.5) * (r - l) / static_cast<double>(layer.shape()[1]);
    const double y = b + (row + 0.5) * (t - b) / static_cast<double>(layer.shape()[0]);
    const auto box = picture_box();
    const Limits lim = limits();
    return {box[0] + (x - lim.x.first) / lim.width() * box[2], box[1] + (lim.y.second - y) / lim.height() * box[3]};
  }
  // Whether the frame shows red paint at a window pixel (the picture itself
  // is grey, so red stands out by far).
  bool painted_on_frame(int x, int y) {
    cairo_surface_t* f = frame();
    cairo_surface_flush(f);
    const unsigned char* p = cairo_image_surface_get_data(f) + y * cairo_image_surface_get_stride(f) + x * 4;
    return p[2] - p[1] > 60;
  }
  // F1 in the window, so that no corner text covers paint.
  void hide_corner_texts() {
    app->interp().call({"focus", "-force", top});
    pump(100);
    xdo("key F1");
    for (const char* k : {"TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT"}) ASSERT_FALSE(corner_visible(k)) << k;
  }

  // Whether the artist shows col `col` of row 0 with the col's stored window.
  bool shows_col(int col) {
    const auto& images = std::get<std::vector<arr::Image>>(app->DF->i_data[0]);
    const auto& e = app->DF->w_WL[0].at(col);
    const auto want = Dicom_file::apply_window(images.at(col), e->WL, e->WW);
    const auto got = app->DF->i_screen.at(0)->grey().to_float();
    for (size_t r = 0; r < kSize; ++r)
      for (size_t c = 0; c < kSize; ++c)
        if (got(kSize - 1 - r, c) != want(r, c)) return false;
    return true;
  }
  std::string tag(int col, const char* keyword) {
    const auto& tags = std::get<std::vector<TagsMap>>(app->DF->dicom_tags[0]).at(col);
    const dicom::Value* v = tags->find(keyword);
    return v ? v->str() : "N/A";
  }
  std::string corner_text(const char* key) { return app->DF->i_text_handles.at(0)->at(key)->get_text(); }
  bool corner_visible(const char* key) { return app->DF->i_text_handles.at(0)->at(key)->get_visible(); }

  // Right press at the window pixel; returns the menu it posted.
  std::string open_context_menu(int x, int y) {
    move(x, y);
    xdo("click 3");
    return app->viewer->last_context_menu();
  }
  std::vector<std::string> entry_labels(const std::string& menu) {
    std::vector<std::string> labels;
    const std::string last = app->interp().call({menu, "index", "end"}).str();
    if (last == "none") return labels;
    for (int i = 0; i <= std::stoi(last); ++i)
      labels.push_back(app->interp().call({menu, "entrycget", i, "-label"}).str());
    return labels;
  }
  // Moves the pointer onto entry i of a posted menu and clicks it.
  void click_entry(const std::string& menu, int i) {
    const int y = std::stoi(app->interp().call({menu, "yposition", i}).str());
    const int x = winfo("rootx", menu) + 20;
    const int ry = winfo("rooty", menu) + y + 6;
    move_root(x, ry);
    xdo("click 1");
  }
  // Picks "モード変換" → label of a posted context menu with the pointer:
  // the cascade entry, then the mode in the submenu it opens.
  void pick_mode(const std::string& menu, const std::string& label) {
    const std::string sub = app->interp().call({menu, "entrycget", 0, "-menu"}).str();
    click_entry(menu, 0);
    ASSERT_TRUE(winfo("ismapped", sub)) << "the mode submenu did not open";
    const auto labels = entry_labels(sub);
    const auto it = std::find(labels.begin(), labels.end(), label);
    ASSERT_NE(it, labels.end()) << label;
    click_entry(sub, static_cast<int>(it - labels.begin()));
    EXPECT_FALSE(winfo("ismapped", menu)) << "the menu stayed posted after its entry was chosen";
    move(400, 440);
  }
  void choose_mode(const std::string& label) {
    const std::string menu = open_context_menu(300, 300);
    ASSERT_FALSE(menu.empty());
    pick_mode(menu, label);
  }

  fixtures::TempDir tmp;
  std::unique_ptr<App> app;
  std::string top;
  std::string log;
};

// ---------------------------------------------------------------------------
// Reading mode: slices

TEST_F(ImageWindowPointer, WheelStepsOneSlicePerNotchAndStopsAtBothEnds) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  ASSERT_EQ(app->DF->slice_num[0], 0);
  // X11 wheel: button 5 is a notch toward the user (forward), 4 away.
  const struct Step {
    int button, notches, col;
  } steps[] = {
      {4, 1, 0},    // at the first slice a notch back stays there
      {5, 1, 1}, {5, 2, 3}, {4, 1, 2},
      {5, 12, kSlices - 1},  // past the last slice: stays at the last
      {5, 1, kSlices - 1},
      {4, 3, kSlices - 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("button " + std::to_string(s.button) + " x" + std::to_string(s.notches));
    wheel(s.button, s.notches);
    EXPECT_EQ(app->DF->slice_num[0], s.col);
    EXPECT_TRUE(shows_col(s.col));
    EXPECT_EQ(corner_text("TOP_LEFT"), tag(s.col, "PatientName"));
  }
  expect_frame_follows_limits();
}

TEST_F(ImageWindowPointer, LeftDragStepsOneSlicePerPixelOfVerticalMotion) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  const struct Case {
    const char* name;
    int dx, dy, col;
  } cases[] = {
      {"3 px down", 0, 3, 3},
      {"4 px down and some right", 9, 4, 7},
      {"2 px up", 0, -2, 5},
      {"horizontal only", 30, 0, 5},
      {"7 px down, clamped at the last", 0, 7, kSlices - 1},
      {"20 px up, clamped at the first", 0, -20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drag(1, {{400, 400}, {400 + c.dx, 400 + c.dy}});
    EXPECT_EQ(app->DF->slice_num[0], c.col);
    EXPECT_TRUE(shows_col(c.col));
  }
  // Several motion events of one press add up.
  drag(1, {{400, 400}, {400, 402}, {400, 405}, {400, 406}});
  EXPECT_EQ(app->DF->slice_num[0], 6);
  EXPECT_TRUE(shows_col(6));
  expect_frame_follows_limits();
}

// ---------------------------------------------------------------------------
// Reading mode: window level and width

TEST_F(ImageWindowPointer, MiddleDragWindowsTheSliceAndTheReleaseCarriesItsTotals) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  // The window is 800 px wide: x = 820 lies outside the plotting area.
  const struct Case {
    const char* name;
    std::vector<std::pair<int, int>> path;
    double shown_dl, shown_dw;   // what the shown slice got, step by step
    double others_dl, others_dw; // what the release gives the other slices
  } cases[] = {
      {"inside", {{400, 440}, {404, 430}, {408, 420}, {408, 410}}, 30, 8, 30, 8},
      {"partly outside", {{780, 440}, {790, 430}, {820, 420}, {795, 410}, {795, 400}}, 40, 15, 20, 10},
      {"down and left", {{400, 300}, {390, 320}, {385, 325}}, -25, -15, -25, -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int col = app->DF->slice_num[0];
    const auto before = app->DF->w_WL[0];
    const auto picture_before = frame_bytes();
    drag(2, c.path);
    for (int b = 0; b < kSlices; ++b) {
      SCOPED_TRACE("col " + std::to_string(b));
      const double dl = b == col ? c.shown_dl : c.others_dl, dw = b == col ? c.shown_dw : c.others_dw;
      EXPECT_DOUBLE_EQ(app->DF->w_WL[0][b]->WL, before[b]->WL + dl);
      EXPECT_DOUBLE_EQ(app->DF->w_WL[0][b]->WW, before[b]->WW + dw);
    }
    EXPECT_TRUE(shows_col(col));
    EXPECT_NE(frame_bytes(), picture_before) << "the new window does not show";
    expect_frame_follows_limits();
    wheel(5);  // the next case works on another slice
  }
  // A slice shown after the release comes with the window it was given.
  EXPECT_TRUE(shows_col(app->DF->slice_num[0]));
}

TEST_F(ImageWindowPointer, MiddleDragMovesTheRadiographsPseudoWindowOnly) {
  ASSERT_NO_FATAL_FAILURE(load(radiograph_folder()));
  const auto picture_before = frame_bytes();
  drag(2, {{400, 440}, {405, 430}, {410, 420}});  // 20 px up, 10 px right
  const auto& wl = std::get<std::vector<double>>(app->DF->xray_WL[0]);
  const auto& ww = std::get<std::vector<double>>(app->DF->xray_WW[0]);
  EXPECT_NEAR(wl[0], 0.7, 1e-9);
  EXPECT_NEAR(ww[0], 1.1, 1e-9);
  for (size_t b = 1; b < wl.size(); ++b) {
    EXPECT_DOUBLE_EQ(wl[b], 0.5);
    EXPECT_DOUBLE_EQ(ww[b], 1.0);
  }
  EXPECT_NE(frame_bytes(), picture_before);
  expect_frame_follows_limits();
}

// ---------------------------------------------------------------------------
// Context menu and modes

TEST_F(ImageWindowPointer, ContextMenuOpensByThePointerWithTheEntriesOfTheMode) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  const struct Case {
    const char* mode;
    int x, y;
    std::vector<std::string> mode_entries;
    const char* pick;
    const char* mode_after;
  } cases[] = {
      {"interpret", 200, 300, {"描画モード", "拡大・縮小モード"}, "拡大・縮小モード", "scaling"},
      {"scaling", 520, 610, {"読影モード", "描画モード"}, "読影モード", "interpret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(app->DF->display_mode[0], c.mode);
    const std::string menu = open_context_menu(c.x, c.y);
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(winfo("exists", menu));
    EXPECT_TRUE(winfo("ismapped", menu));
    // The pointer's place in the window + the window's place + (15, 30).
    EXPECT_EQ(winfo("rootx", menu), kWinX + c.x + 15);
    EXPECT_EQ(winfo("rooty", menu), kWinY + c.y + 30);
    EXPECT_EQ(entry_labels(menu), (std::vector<std::string>{"モード変換", "スクリーンショット保存"}));
    EXPECT_EQ(app->interp().call({menu, "type", 0}).str(), "cascade");
    const std::string sub = app->interp().call({menu, "entrycget", 0, "-menu"}).str();
    // Each mode offers the two modes it is not in.
    EXPECT_EQ(entry_labels(sub), c.mode_entries);
    ASSERT_NO_FATAL_FAILURE(pick_mode(menu, c.pick));
    EXPECT_EQ(app->DF->display_mode[0], c.mode_after);
  }
  EXPECT_EQ(app->DF->display_mode[0], "interpret");
  // Changing modes leaves the slice and the view as they were.
  EXPECT_EQ(app->DF->slice_num[0], 0);
  EXPECT_EQ(limits().x, std::make_pair(-0.5, kSize - 0.5));
  EXPECT_EQ(limits().y, std::make_pair(-0.5, kSize - 0.5));
  expect_frame_follows_limits();
}

TEST_F(ImageWindowPointer, ContextMenuGoesAwayOnAClickElsewhereOrEscape) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  const struct Case {
    const char* name;
    int x, y;  // where the pointer goes before the action
    const char* action;
  } cases[] = {
      {"click into the image", 500, 600, "click 1"},
      {"click on the main window", -500, 200, "click 1"},
      {"Escape", 300, 330, "key Escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string menu = open_context_menu(200, 300);
    ASSERT_TRUE(winfo("ismapped", menu));
    move(c.x, c.y);
    xdo(c.action);
    EXPECT_FALSE(winfo("ismapped", menu));
    // The dismissing click chose nothing and left no grab behind.
    EXPECT_EQ(app->DF->display_mode[0], "interpret");
    EXPECT_EQ(app->interp().call({"grab", "current"}).str(), "");
    move(400, 440);
    const int col = app->DF->slice_num[0];
    wheel(5);
    EXPECT_EQ(app->DF->slice_num[0], col + 1) << "the window no longer answers the wheel";
  }
}

// ---------------------------------------------------------------------------
// Scaling mode

TEST_F(ImageWindowPointer, ScalingModeZoomsByDragAndWheelAboutTheCentre) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  ASSERT_NO_FATAL_FAILURE(choose_mode("拡大・縮小モード"));
  ASSERT_EQ(app->DF->display_mode[0], "scaling");
  const double full = kSize;
  const double centre = (kSize - 1) / 2.0;
  // Each motion event is one step, whatever its length.
  const struct Case {
    const char* name;
    int button;  // 1: drag along the path; 4/5: wheel notches
    std::vector<std::pair<int, int>> path;
    int notches;
    int steps_in_after;  // zoom steps in from the whole image, after the case
  } cases[] = {
      {"drag 30 px down in one motion", 1, {{400, 300}, {400, 330}}, 0, 1},
      {"drag down in two motions", 1, {{400, 300}, {400, 310}, {402, 360}}, 0, 3},
      {"drag 50 px up in one motion", 1, {{400, 400}, {400, 350}}, 0, 2},
      {"wheel toward the user", 5, {}, 3, 5},
      {"wheel away from the user", 4, {}, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.button == 1) drag(1, c.path);
    else wheel(c.button, c.notches);
    const double w = full / std::pow(kZoom, c.steps_in_after);
    const Limits l = limits();
    EXPECT_NEAR(l.width(), w, 1e-6);
    EXPECT_NEAR(l.height(), w, 1e-6);
    EXPECT_NEAR((l.x.first + l.x.second) / 2, centre, 1e-9);
    EXPECT_NEAR((l.y.first + l.y.second) / 2, centre, 1e-9);
  }
  EXPECT_EQ(app->DF->slice_num[0], 0) << "the scaling mode changed the slice";
  expect_frame_follows_limits();
  // Zooming out past the whole image stops at the image.
  wheel(4, 6);
  EXPECT_EQ(limits().x, std::make_pair(-0.5, kSize - 0.5));
  EXPECT_EQ(limits().y, std::make_pair(-0.5, kSize - 0.5));
}

TEST_F(ImageWindowPointer, ScalingModeMiddleDragPansInsideTheImage) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  ASSERT_NO_FATAL_FAILURE(choose_mode("拡大・縮小モード"));
  // Zoomed in so far that a long drag reaches the edges from anywhere.
  wheel(5, 10);
  const Limits zoomed = limits();
  ASSERT_NEAR(zoomed.width(), kSize / std::pow(kZoom, 10), 1e-6);
  // The picture follows the pointer: moving right and down shows what lies
  // further left and further up, by as much as the pointer moved over the
  // picture (drawn 800 × 800 in the 800 × 880 window), at one speed in both
  // directions.
  const auto box = picture_box();
  ASSERT_EQ(box[2], 800);
  ASSERT_EQ(box[3], 800);
  drag(2, {{400, 440}, {440, 470}});
  Limits l = limits();
  const double dx = 40.0 * zoomed.width() / box[2], dy = 30.0 * zoomed.height() / box[3];
  EXPECT_NEAR(l.x.first, zoomed.x.first - dx, 1e-6);
  EXPECT_NEAR(l.x.second, zoomed.x.second - dx, 1e-6);
  EXPECT_NEAR(l.y.first, zoomed.y.first + dy, 1e-6);
  EXPECT_NEAR(l.y.second, zoomed.y.second + dy, 1e-6);
  expect_frame_follows_limits();

  // A long drag stops at the image's edges and keeps the view's size. The
  // picture spans y 40 … 840; beyond that the pointer is outside.
  const struct Case {
    const char* name;
    std::vector<std::pair<int, int>> path;
    bool at_left, at_top;
  } cases[] = {
      {"far right and down", {{50, 50}, {750, 830}}, true, true},
      {"far left and up", {{750, 830}, {50, 50}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drag(2, c.path);
    l = limits();
    EXPECT_NEAR(l.width(), zoomed.width(), 1e-6);
    EXPECT_NEAR(l.height(), zoomed.height(), 1e-6);
    if (c.at_left) EXPECT_DOUBLE_EQ(l.x.first, -0.5);
    else EXPECT_DOUBLE_EQ(l.x.second, kSize - 0.5);
    if (c.at_top) EXPECT_DOUBLE_EQ(l.y.second, kSize - 0.5);
    else EXPECT_DOUBLE_EQ(l.y.first, -0.5);
    expect_frame_follows_limits();
  }
  // The middle button in the scaling mode leaves the window values alone.
  EXPECT_DOUBLE_EQ(app->DF->w_WL[0][0]->WL, 0);
  EXPECT_DOUBLE_EQ(app->DF->w_WL[0][0]->WW, 100);
}

// ---------------------------------------------------------------------------
// Drawing mode

// Strokes drawn with the real pointer at the top, middle and bottom of
// pictures wider and taller than the window's shape are painted under the
// pointer: the middle row of the painted band and the centres of its first
// and last discs, mapped from the drawing layer to the window as the canvas
// draws the layer, lie within one screen pixel of the pointer positions as
// Tk reports them, and the frame shows paint at every pointer position.
TEST_F(ImageWindowPointer, DrawingModePaintsUnderThePointer) {
  const struct Case {
    const char* name;
    int cols, rows;
    int zoom_notches;         // zoom steps in, in the scaling mode, before drawing
    std::pair<int, int> pan;  // then a middle drag by this many pixels
  } cases[] = {
      {"wider than tall", 2048, 1536, 0, {0, 0}},
      {"taller than wide", 1536, 2048, 0, {0, 0}},
      {"wider than tall, zoomed in and panned", 2048, 1536, 4, {60, -45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (app->m_window1->is_open(0)) {
      move_root(kOutsideX, kOutsideY);
      testing::internal::CaptureStdout();
      app->clear_list();
      log += testing::internal::GetCapturedStdout();
    }
    ASSERT_NO_FATAL_FAILURE(load(radiograph_file(c.cols, c.rows)));
    if (c.zoom_notches > 0) {
      ASSERT_NO_FATAL_FAILURE(choose_mode("拡大・縮小モード"));
      wheel(5, c.zoom_notches);
      const Limits zoomed = limits();
      ASSERT_NEAR(zoomed.width(), c.cols / std::pow(kZoom, c.zoom_notches), 1e-6);
      drag(2, {{400, 440}, {400 + c.pan.first, 440 + c.pan.second}});
      // The picture moved with the pointer, at one speed in both directions.
      const auto box = picture_box();
      const Limits l = limits();
      EXPECT_NEAR(zoomed.x.first - l.x.first, c.pan.first * zoomed.width() / box[2], 1e-6);
      EXPECT_NEAR(l.y.first - zoomed.y.first, c.pan.second * zoomed.height() / box[3], 1e-6);
    }
    ASSERT_NO_FATAL_FAILURE(choose_mode("描画モード"));
    ASSERT_EQ(app->DF->display_mode[0], "drawing");
    ASSERT_NO_FATAL_FAILURE(hide_corner_texts());

    const auto box = picture_box();
    const int left = static_cast<int>(box[0]) + 30, right = static_cast<int>(box[0] + box[2]) - 30;
    const std::pair<const char*, int> rows[] = {
        {"top", static_cast<int>(box[1]) + 15},
        {"middle", static_cast<int>(box[1] + box[3] / 2)},
        {"bottom", static_cast<int>(box[1] + box[3]) - 15},
    };
    const int radius = app->DF->h_radius.at(0);
    for (const auto& [where, y] : rows) {
      SCOPED_TRACE(where);
      std::vector<std::pair<int, int>> path;
      for (int i = 0; i <= 5; ++i) path.push_back({left + (right - left) * i / 5, y});
      const xt::xtensor<float, 3> before = *app->DF->h_write_layer.at(0);
      drag(1, path);

      // The layer pixels this stroke painted.
      const auto& layer = *app->DF->h_write_layer.at(0);
      int r_lo = INT_MAX, r_hi = -1, c_lo = INT_MAX, c_hi = -1;
      for (int r = 0; r < static_cast<int>(layer.shape()[0]); ++r)
        for (int col = 0; col < static_cast<int>(layer.shape()[1]); ++col)
          if (layer(r, col, 3) > 0 && before(r, col, 3) == 0) {
            r_lo = std::min(r_lo, r);
            r_hi = std::max(r_hi, r);
            c_lo = std::min(c_lo, col);
            c_hi = std::max(c_hi, col);
          }
      ASSERT_GE(r_hi, 0) << "the stroke painted nothing";
      // A level stroke paints one row of discs.
      EXPECT_EQ(r_hi - r_lo, 2 * radius);
      const double band_row = (r_lo + r_hi) / 2.0;
      const auto [first_x, band_y] = layer_to_window(c_lo + radius, band_row);
      const auto [last_x, band_y2] = layer_to_window(c_hi - radius, band_row);
      EXPECT_NEAR(band_y, y, 1.0);
      EXPECT_NEAR(first_x, left, 1.0);
      EXPECT_NEAR(last_x, right, 1.0);
      for (const auto& [x, py] : path) EXPECT_TRUE(painted_on_frame(x, py)) << "no paint under " << x << "," << py;
    }
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(ImageWindowPointer, F1HidesAndF2ShowsTheCornerTexts) {
  ASSERT_NO_FATAL_FAILURE(load(ct_folder()));
  // No window manager hands out the keyboard focus here: take it, as a
  // click into the window would under one.
  app->interp().call({"focus", "-force", top});
  pump(100);
  // Yellow pixels of the upper-left text (the image itself is grey).
  auto yellow_pixels = [this] {
    cairo_surface_t* f = frame();
    cairo_surface_flush(f);
    int n = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 400; ++x) {
        const unsigned char* p = cairo_image_surface_get_data(f) + y * cairo_image_surface_get_stride(f) + x * 4;
        n += p[2] > 200 && p[1] > 200 && p[0] < 80;
      }
    return n;
  };
  ASSERT_GT(yellow_pixels(), 50);
  const char* corners[] = {"TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT"};
  const struct Case {
    const char* keys;
    bool visible;
  } cases[] = {
      {"F1", false}, {"F2", true}, {"F1 F1", false}, {"F2 F2", true}, {"F1 a", false}, {"F2 a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    xdo(std::string("key --delay 40 ") + c.keys);
    for (const char* k : corners) EXPECT_EQ(corner_visible(k), c.visible) << k;
    if (c.visible) EXPECT_GT(yellow_pixels(), 50);
    else EXPECT_EQ(yellow_pixels(), 0);
  }
}

}  // namespace
