// The drawing mode on a real image window: the base and layer made on
// entering it, the pen settings and their lines, strokes through the press
// and motion handlers, and the drawing entries of the context menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/figure_canvas.h"
#include "tests/support/viewer_harness.h"
#include "viewer/viewer.h"

namespace {

// A slice whose value is step·col + row (row in DICOM order).
arr::Image ramp_slice(size_t w = 64, size_t h = 64, float step = 10.0f) {
  xt::xtensor<float, 2> a = xt::xtensor<float, 2>::from_shape({h, w});
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c) a(r, c) = step * c + r;
  return arr::Image::from(a);
}

struct DrawingWindow : testing::Test, ViewerHarness {


  // One single-file row shown in slot 0 and focused.
  void show(WindowEntry w, arr::Image slice = ramp_slice()) {
    DF.ret_directory.push_back(std::string("/s.dcm"));
    DF.d_data.push_back(std::string("/s.dcm"));
    DF.i_data.push_back(std::move(slice));
    DF.dicom_tags.push_back(TagsMap{});
    DF.w_WL.push_back({w});
    DF.xray_WL.push_back(0.9);
    DF.xray_WW.push_back(0.1);
    open_row();
  }
  // A folder row of these slices, each with window w, likewise.
  void show_folder(WindowEntry w, std::vector<arr::Image> slices) {
    const size_t n = slices.size();
    auto paths = std::make_shared<std::vector<std::string>>();
    for (size_t k = 0; k < n; ++k) paths->push_back("/f/" + std::to_string(k));
    DF.ret_directory.push_back(paths);
    DF.d_data.push_back(paths);
    DF.i_data.push_back(std::move(slices));
    DF.dicom_tags.push_back(std::vector<TagsMap>(n));
    DF.w_WL.push_back(std::vector<WindowEntry>(n, w));
    DF.xray_WL.push_back(std::vector<double>(n, 0.9));
    DF.xray_WW.push_back(std::vector<double>(n, 0.1));
    open_row();
  }
  void open_row() {
    DF.slice_num.push_back(0);
    viewer->open_plot_window(0, 1);
    viewer->set_dicom_image(std::vector<int>{0});
    interp.update();
    m_window1.refresh(0);
    interp.update();
    m_window1.focus_window = 0;
  }
  unsigned long draws() { return m_window1.canv_list.at(0)->draw_count(); }
  const xt::xtensor<float, 3>& layer() { return *DF.h_write_layer.at(0); }
  const xt::xtensor<uint8_t, 3>& base() { return *DF.h_rgb_image.at(0); }
  const plot::ImageArtist& artist() { return *DF.i_screen.at(0); }

  // Puts the pointer over the centre of image pixel (col, row of the shown,
  // flipped picture): the window position whose image point is nearest it.
  void point_at(double col, double row) {
    double best = 1e9;
    for (int y = 0; y < 1200; y += 2)
      for (int x = 0; x < 1200; x += 2) {
        auto [inside, p] = m_window1.get_ax_XY_g(0, x, y);
        if (!inside) continue;
        const double d = std::hypot(*p[0] - col, *p[1] - row);
        if (d < best) {
          best = d;
          m_window1.mouse_x = x;
          m_window1.mouse_y = y;
        }
      }
    ASSERT_LT(best, 0.2) << "no window position over " << col << "," << row;
  }
  // Puts the pointer where convert_F_point answers layer pixel (col, row):
  // the centre of that pixel, through the linear map from window pixels to
  // image coordinates.
  void point_at_layer(int col, int row) {
    auto image_at = [&](double x, double y) {
      auto [inside, p] = m_window1.get_ax_XY_g(0, x, y);
      EXPECT_TRUE(inside);
      return std::array<double, 2>{*p[0], *p[1]};
    };
    const auto o = image_at(300, 300), ex = image_at(400, 300), ey = image_at(300, 400);
    const double ax = (ex[0] - o[0]) / 100, ay = (ey[1] - o[1]) / 100;  // no rotation
    const auto [x0, x1, y0, y1] = artist().get_extent();
    const double W = static_cast<double>(layer().shape()[1]), H = static_cast<double>(layer().shape()[0]);
    const double ix = x0 + (col + 0.5) * (std::abs(x1 - x0) + 1) / W;
    const double iy = y0 + (row + 0.5) * (std::abs(y1 - y0) + 1) / H;
    m_window1.mouse_x = static_cast<int>(std::lround(300 + (ix - o[0]) / ax));
    m_window1.mouse_y = static_cast<int>(std::lround(300 + (iy - o[1]) / ay));
    ASSERT_EQ(viewer->convert_F_point(), (std::array<std::optional<int>, 2>{col, row}));
  }
  void press_at(double col, double row) {
    point_at(col, row);
    viewer->mouse_L_click();
  }
  void drag_to(double col, double row) {
    point_at(col, row);
    viewer->mouse_L_drag();
  }
  void press_outside() {
    m_window1.mouse_x = -50;
    m_window1.mouse_y = -50;
    viewer->mouse_L_click();
  }
  std::array<int, 3> shown(int col, int row) {
    const auto& rgb = artist().rgb();
    return {rgb(row, col, 0), rgb(row, col, 1), rgb(row, col, 2)};
  }
  std::array<int, 3> grey_at(int col, int row) { return {base()(row, col, 0), base()(row, col, 1), base()(row, col, 2)}; }
};

TEST_F(DrawingWindow, EnteringTheModeBuildsAWindowedBaseAndAnEmptyLayerWithoutRedrawing) {
  // Level 320, width 640: values 0 … 640 map over black … white.
  show(WindowPair{320, 640});
  (*DF.h_write_layer[0])(3, 3, 3) = 1.0f;  // paint from before is dropped
  const auto before = draws();
  testing::internal::CaptureStdout();
  viewer->drawing_mode();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("描画ボタンがおされました。\n", 0), 0u) << out;
  EXPECT_NE(out.find("参照しているウィンドウは単体構成"), std::string::npos);
  EXPECT_NE(out.find("CT画像"), std::string::npos);
  EXPECT_EQ(DF.display_mode[0], "drawing");
  ASSERT_EQ(base().shape(), (std::array<size_t, 3>{64, 64, 3}));
  ASSERT_EQ(layer().shape(), (std::array<size_t, 3>{64, 64, 4}));
  for (float v : layer()) ASSERT_EQ(v, 0.0f);
  // Smallest windowed value black, largest white; row 0 is the slice's last row.
  EXPECT_EQ(grey_at(0, 63), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(grey_at(63, 0), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(grey_at(32, 0)[0], static_cast<int>((320.0f + 63.0f) / 640.0f * 255.0f));
  EXPECT_TRUE(artist().is_rgb());
  EXPECT_EQ(artist().get_clim(), (std::pair<double, double>{0, 255}));
  EXPECT_EQ(artist().get_extent(), (std::array<double, 4>{-0.5, 63.5, -0.5, 63.5}));
  EXPECT_EQ(draws(), before);
}

TEST_F(DrawingWindow, RadiographBaseIgnoresItsPseudoWindow) {
  show(std::nullopt);
  viewer->drawing_mode();
  EXPECT_EQ(grey_at(0, 63)[0], 0);   // stored minimum 0
  EXPECT_EQ(grey_at(63, 0)[0], 255);  // stored maximum 693
  EXPECT_EQ(grey_at(32, 31)[0], static_cast<int>((320.0f + 32.0f) / 693.0f * 255.0f));
}

TEST_F(DrawingWindow, SettersPrintTheirLinesAndChangeOnlyTheirValue) {
  show(WindowPair{320, 640});
  struct Case {
    void (Viewer::*setter)(const std::string&);
    const char* key;
    const char* lines;
    const char* tool;
    std::array<double, 4> color;
    double alpha;
    int radius;
  } cases[] = {
      {&Viewer::set_draw_color, "blue", "青色が選択された\n", "pen", {0, 0, 255, 0.5}, 0.5, 5},
      {&Viewer::set_draw_trans, "solid", "透明度：solid\n実線が選択された\n", "pen", {0, 0, 255, 0.5}, 1.0, 5},
      {&Viewer::set_draw_color, "green", "緑色が選択された\n", "pen", {0, 255, 0, 1.0}, 1.0, 5},
      {&Viewer::set_draw_thick, "large", "太さ：large\n太が選択された\n", "pen", {0, 255, 0, 1.0}, 1.0, 15},
      {&Viewer::set_draw_thick, "small", "太さ：small\n細が選択された\n", "pen", {0, 255, 0, 1.0}, 1.0, 1},
      {&Viewer::set_draw_thick, "huge", "太さ：huge\n", "pen", {0, 255, 0, 1.0}, 1.0, 1},
      {&Viewer::set_draw_color, "eraser", "消しゴムが選択された\n", "eraser", {0, 0, 0, 0}, 1.0, 1},
      {&Viewer::set_draw_trans, "trans", "透明度：trans\n透過が選択された\n", "eraser", {0, 0, 0, 0}, 0.5, 1},
      {&Viewer::set_draw_color, "purple", "", "eraser", {0, 0, 0, 0}, 0.5, 1},
      {&Viewer::set_draw_color, "red", "赤色が選択された\n", "pen", {255, 0, 0, 0.5}, 0.5, 1},
      {&Viewer::set_draw_thick, "medium", "太さ：medium\n中が選択された\n", "pen", {255, 0, 0, 0.5}, 0.5, 5},
      {&Viewer::set_draw_trans, "opaque", "透明度：opaque\n", "pen", {255, 0, 0, 0.5}, 0.5, 5},
  };
  const auto before = draws();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    testing::internal::CaptureStdout();
    (viewer.get()->*c.setter)(c.key);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    EXPECT_EQ(DF.h_tool[0], c.tool);
    EXPECT_EQ(DF.h_color[0], c.color);
    EXPECT_EQ(DF.h_alpha[0], c.alpha);
    EXPECT_EQ(DF.h_radius[0], c.radius);
  }
  EXPECT_EQ(draws(), before);
  // Without a focused window nothing changes.
  m_window1.focus_window = -1;
  viewer->set_draw_thick("large");
  viewer->set_draw_color("blue");
  viewer->drawing_mode();
  EXPECT_EQ(DF.h_radius[0], 5);
  EXPECT_EQ(DF.h_tool[0], "pen");
  EXPECT_EQ(DF.display_mode[0], "interpret");
  EXPECT_EQ(viewer->convert_F_point(), (std::array<std::optional<int>, 2>{}));
}

TEST_F(DrawingWindow, StrokeFromThePressPaintsTheSegmentAndShowsTheBlend) {
  show(WindowPair{320, 640});
  viewer->drawing_mode();
  viewer->set_draw_thick("small");
  press_at(10, 10);
  EXPECT_EQ(DF.last_mouse_pos[0], (std::array<std::optional<int>, 2>{10, 10}));
  const auto before = draws();
  drag_to(13, 11);
  EXPECT_GT(draws(), before);
  EXPECT_EQ(DF.last_mouse_pos[0], (std::array<std::optional<int>, 2>{13, 11}));
  int painted = 0;
  for (size_t r = 0; r < 64; ++r)
    for (size_t c = 0; c < 64; ++c) painted += layer()(r, c, 3) != 0;
  EXPECT_EQ(painted, 14);  // four plus-shaped discs, overlapping
  EXPECT_EQ(layer()(10, 11, 0), 1.0f);
  EXPECT_EQ(layer()(10, 11, 3), 0.5f);
  // Half-opaque red over the base; unpainted pixels show the base exactly.
  const int g = grey_at(11, 10)[0];
  const float bg = g / 255.0f;
  EXPECT_EQ(shown(11, 10), (std::array<int, 3>{static_cast<int>((bg * 0.5f + 0.5f) * 255.0f),
                                                static_cast<int>(bg * 0.5f * 255.0f), static_cast<int>(bg * 0.5f * 255.0f)}));
  EXPECT_EQ(shown(30, 30), grey_at(30, 30));

  // The eraser takes the paint away again.
  viewer->set_draw_color("eraser");
  viewer->set_draw_thick("large");
  press_at(11, 10);
  drag_to(11, 10);  // not moved: one disc at the anchor
  for (float v : layer()) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(shown(11, 10), grey_at(11, 10));
}

TEST_F(DrawingWindow, OpacityOfAStrokeIsTheCurrentOneNotTheColoursStoredOne) {
  show(WindowPair{320, 640});
  viewer->drawing_mode();
  viewer->set_draw_trans("trans");
  viewer->set_draw_color("red");
  viewer->set_draw_trans("solid");
  EXPECT_EQ(DF.h_color[0][3], 0.5);
  press_at(20, 20);
  drag_to(20, 20);
  EXPECT_EQ(layer()(20, 20, 3), 1.0f);
  EXPECT_EQ(shown(20, 20), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(DrawingWindow, PressOutsideTheLayerOnlyLetsTheFirstMotionSetTheAnchor) {
  show(WindowPair{320, 640});
  viewer->drawing_mode();
  press_outside();
  EXPECT_EQ(DF.last_mouse_pos[0], (std::array<std::optional<int>, 2>{}));
  const auto before = draws();
  drag_to(5, 5);
  EXPECT_EQ(DF.last_mouse_pos[0], (std::array<std::optional<int>, 2>{5, 5}));
  for (float v : layer()) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(draws(), before);
  // Leaving the picture changes nothing; coming back paints straight on.
  m_window1.mouse_x = -50;
  m_window1.mouse_y = -50;
  viewer->mouse_L_drag();
  EXPECT_EQ(DF.last_mouse_pos[0], (std::array<std::optional<int>, 2>{5, 5}));
  for (float v : layer()) ASSERT_EQ(v, 0.0f);
  drag_to(25, 5);
  for (int c = 5; c <= 25; ++c) EXPECT_NE(layer()(5, c, 3), 0.0f) << c;
  // A middle press anchors a stroke as the left one does. The layer spans
  // the extent plus one pixel (65 image units for 64 columns), so image
  // column 40 falls on layer column 39.
  point_at(40, 40);
  viewer->mouse_C_click();
  EXPECT_EQ(DF.last_mouse_pos[0], (std::array<std::optional<int>, 2>{39, 39}));
}

// One step of a stroke sequence: p press, d drag (motion), o motion
// outside the picture, O press outside, c colour, t thickness, a opacity,
// m entering the drawing mode, b binding the slice again, s the slice of
// col chosen in the browser.
struct Act {
  char op;
  int col = 0, row = 0;  // layer pixel of p and d, col of s
  const char* key = "";  // of c, t and a
};
Act press(int c, int r) { return {'p', c, r}; }
Act drag(int c, int r) { return {'d', c, r}; }
Act colour(const char* k) { return {'c', 0, 0, k}; }
Act thick(const char* k) { return {'t', 0, 0, k}; }
Act trans(const char* k) { return {'a', 0, 0, k}; }
Act select(int col) { return {'s', col}; }
const Act outside{'o'}, press_outside{'O'}, enter{'m'}, bind{'b'};

struct StrokeScenario {
  const char* name;
  WindowEntry window;
  std::vector<arr::Image> slices;  // one: a single-file row; more: a folder row
  std::vector<Act> acts;
  uint64_t golden;
};

std::vector<StrokeScenario> stroke_scenarios() {
  // A u8 radiograph binds to a base of its own values, 100 … 180: paint
  // lowers the smallest value and raises the largest, the eraser takes them
  // back. Layer pixel (3, 8) holds a 100.
  xt::xtensor<uint8_t, 2> narrow = xt::xtensor<uint8_t, 2>::from_shape({29, 37});
  for (size_t r = 0; r < 29; ++r)
    for (size_t c = 0; c < 37; ++c) narrow(r, c) = static_cast<uint8_t>(100 + (7 * c + 3 * r) % 81);
  // The layer spans the extent plus one pixel, so the pointer reaches its
  // last column and row only on a sliver: the strokes at the far edges run
  // one pixel inside, their discs reach the edge.
  return {
      {"CtRampOddWidth",
       WindowPair{320, 640},
       {ramp_slice(61, 47)},
       {enter, press(5, 5), drag(20, 8), drag(40, 30), drag(40, 30),
        trans("solid"), colour("blue"), thick("large"), press(0, 0), drag(59, 0), drag(59, 45), outside, drag(30, 45),
        trans("trans"), colour("green"), thick("small"), press(30, 20), drag(31, 20), drag(31, 21), drag(0, 23),
        colour("eraser"), thick("medium"), press(20, 8), drag(40, 30), press_outside, drag(58, 2), drag(3, 44),
        thick("large"), press(0, 0), drag(59, 45),
        colour("red"), trans("solid"), press(59, 45), drag(59, 45), drag(57, 44),
        enter, thick("small"), press(1, 1), drag(2, 3)},
       2091639684034745736u},
      {"U8RadiographBoundAgainInTheMode",
       std::nullopt,
       {arr::Image::from(narrow)},
       {enter, bind, thick("small"), press(3, 8), drag(3, 8),
        trans("solid"), thick("large"), press(18, 14), drag(20, 14),
        colour("eraser"), press(18, 14), drag(20, 14),
        colour("blue"), trans("trans"), thick("medium"), press(0, 27), drag(35, 27), drag(35, 0), drag(0, 0),
        colour("eraser"), thick("small"), press(0, 27), drag(35, 27),
        thick("large"), press(0, 0), drag(35, 27), drag(0, 27), drag(35, 0), drag(0, 0)},
       6001044230453596864u},
      {"FlatSliceBlackBase",
       WindowPair{40, 400},
       {arr::Image::from(xt::xtensor<float, 2>(xt::xtensor<float, 2>::shape_type{20, 26}, 7.0f))},
       {enter, colour("green"), press(3, 3), drag(10, 12), colour("eraser"), thick("large"), press(0, 0),
        drag(24, 18), colour("red"), trans("solid"), press(24, 0), drag(24, 0), colour("eraser"), drag(24, 0)},
       2145735010987546526u},
      // A slice chosen in the browser shows grey until the next motion,
      // which shows the paint over the base of the mode's slice again.
      {"FolderSliceChosenInTheMode",
       WindowPair{200, 300},
       {ramp_slice(45, 33), ramp_slice(45, 33, 4.0f)},
       {enter, press(4, 4), drag(30, 20), select(1), drag(40, 10), press(10, 30), drag(12, 3),
        select(0), colour("eraser"), drag(30, 20), select(1), enter, colour("blue"), press(2, 2), drag(20, 20)},
       17561025123692351311u},
  };
}

// 64-bit FNV-1a over the bytes of a few arrays.
struct Fnv {
  uint64_t h = 14695981039346656037ull;
  template <class T>
  void add(const T& a) {
    const auto* b = reinterpret_cast<const unsigned char*>(a.data());
    for (size_t n = a.size() * sizeof(*a.data()); n--; ++b) h = (h ^ *b) * 1099511628211ull;
  }
};

struct StrokeSequence : DrawingWindow, testing::WithParamInterface<size_t> {};

// Strokes through the press and motion handlers: the picture shown, its
// colour limits, the layer and the base after every motion event, hashed
// together, are those of the first implementation. After every motion the
// picture is the whole layer laid over the whole base, and its colour limits
// are its own minimum and maximum.
TEST_P(StrokeSequence, ShowsExactlyTheBlendOfLayerAndBase) {
  const StrokeScenario sc = stroke_scenarios().at(GetParam());
  if (sc.slices.size() == 1) show(sc.window, sc.slices[0]);
  else show_folder(sc.window, sc.slices);
  Fnv hash;
  int motions = 0;
  for (const Act& a : sc.acts) {
    switch (a.op) {
      case 'p': ASSERT_NO_FATAL_FAILURE(point_at_layer(a.col, a.row)); viewer->mouse_L_click(); break;
      case 'O': press_outside(); break;
      case 'd': ASSERT_NO_FATAL_FAILURE(point_at_layer(a.col, a.row)); viewer->mouse_L_drag(); break;
      case 'o':
        m_window1.mouse_x = -50;
        m_window1.mouse_y = -50;
        viewer->mouse_L_drag();
        break;
      case 'c': viewer->set_draw_color(a.key); break;
      case 't': viewer->set_draw_thick(a.key); break;
      case 'a': viewer->set_draw_trans(a.key); break;
      case 'm': viewer->drawing_mode(); break;
      case 'b': viewer->set_dicom_image(std::vector<int>{0}); break;
      case 's':
        DF.slice_num[0] = a.col;
        viewer->change_dicom_image(0, a.col);
        break;
    }
    if (a.op != 'd' && a.op != 'o') continue;
    SCOPED_TRACE(testing::Message() << "motion " << motions++);
    ASSERT_TRUE(artist().is_rgb());
    const xt::xtensor<uint8_t, 3> whole = viewer::blend_layer(base(), layer());
    ASSERT_TRUE(artist().rgb() == whole);
    const auto [lo, hi] = std::minmax_element(whole.begin(), whole.end());
    const auto clim = artist().get_clim();
    ASSERT_EQ(clim, (std::pair<double, double>{*lo, *hi}));
    hash.add(artist().rgb());
    hash.add(std::array<double, 2>{clim.first, clim.second});
    hash.add(layer());
    hash.add(base());
  }
  EXPECT_EQ(hash.h, sc.golden);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StrokeSequence, testing::Range<size_t>(0, stroke_scenarios().size()),
                         [](const auto& info) { return std::string(stroke_scenarios()[info.param].name); });

TEST_F(DrawingWindow, ContextMenuCarriesTheDrawingSubmenus) {
  show(WindowPair{320, 640});
  auto labels = [&](const std::string& menu) {
    std::vector<std::string> l;
    const std::string end = interp.call({menu, "index", "end"}).str();
    for (int i = 0; end != "none" && i <= std::stoi(end); ++i)
      l.push_back(interp.call({menu, "entrycget", i, "-label"}).str());
    return l;
  };
  auto sub_of = [&](const std::string& menu, const std::string& label) {
    return interp.call({menu, "entrycget", label, "-menu"}).str();
  };
  m_window1.mouse_x = 10;
  m_window1.mouse_y = 20;
  viewer->mouse_R_click();
  std::string menu = viewer->last_context_menu();
  EXPECT_EQ(labels(sub_of(menu, "モード変換")), (std::vector<std::string>{"描画モード", "拡大・縮小モード"}));
  interp.call({menu, "unpost"});
  interp.call({sub_of(menu, "モード変換"), "invoke", 0});
  EXPECT_EQ(DF.display_mode[0], "drawing");
  EXPECT_TRUE(artist().is_rgb());

  viewer->mouse_R_click();
  menu = viewer->last_context_menu();
  interp.call({menu, "unpost"});
  const auto top = labels(menu);
  for (const char* l : {"モード変換", "色", "太さ", "透過度"})
    EXPECT_NE(std::find(top.begin(), top.end(), l), top.end()) << l;
  EXPECT_EQ(labels(sub_of(menu, "モード変換")), (std::vector<std::string>{"読影モード", "拡大・縮小モード"}));
  EXPECT_EQ(labels(sub_of(menu, "色")), (std::vector<std::string>{"赤", "青", "緑", "消しゴム"}));
  EXPECT_EQ(labels(sub_of(menu, "太さ")), (std::vector<std::string>{"細", "中", "太"}));
  EXPECT_EQ(labels(sub_of(menu, "透過度")), (std::vector<std::string>{"実線", "透過"}));
  for (const char* s : {"色", "太さ", "透過度"}) {
    EXPECT_EQ(interp.call({"winfo", "parent", sub_of(menu, s)}).str(), menu);
    EXPECT_EQ(interp.call({sub_of(menu, s), "cget", "-tearoff"}).str(), "0");
  }
  interp.call({sub_of(menu, "色"), "invoke", 1});
  interp.call({sub_of(menu, "太さ"), "invoke", 2});
  interp.call({sub_of(menu, "透過度"), "invoke", 0});
  EXPECT_EQ(DF.h_color[0], (std::array<double, 4>{0, 0, 255, 0.5}));
  EXPECT_EQ(DF.h_radius[0], 15);
  EXPECT_EQ(DF.h_alpha[0], 1.0);
  interp.call({sub_of(menu, "色"), "invoke", 3});
  EXPECT_EQ(DF.h_tool[0], "eraser");
}

}  // namespace
