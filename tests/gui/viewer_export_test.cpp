// Screenshot and annotated export on real windows: the files written, their
// size and pixels, the save dialog's options and cancel, and F3 into the
// home folder's Desktop. HOME points at a temporary folder throughout.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/figure_canvas.h"
#include "platform/plot/render.h"
#include "platform/raster/raster.h"
#include "tests/support/viewer_harness.h"
#include "viewer/viewer.h"

namespace fs = std::filesystem;

namespace {

// Drives a live viewer with stubbed surroundings and checks what reaches the disk. The fixture
// replaces the save dialog with a function that records its options and returns a chosen path, and
// moves HOME into a folder made per test. Rows are pushed straight into the store's parallel lists
// and shown, then the tests call the viewer's own entry points, such as the screenshot, the export
// or a key press. The results are read back through cairo and compared with pixels worked out by
// hand, or with a fresh render of the same figure. The focused slot must be set before any of
// these calls, because without it they do nothing.
arr::Image ramp(size_t rows, size_t cols) {
  xt::xtensor<float, 2> a = xt::xtensor<float, 2>::from_shape({rows, cols});
  for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<float>(i % 997);
  return arr::Image::from(a);
}

TagsMap tags_with(const std::string& name, const std::string& date) {
  auto ds = std::make_shared<dicom::DataSet>();
  auto add = [&](uint16_t g, uint16_t e, const char* vr, const char* kw, const std::string& v) {
    dicom::Element el{g, e, vr, kw, {}};
    el.value.kind = dicom::Value::Kind::text;
    el.value.texts = {v};
    ds->elements.push_back(el);
  };
  add(0x0008, 0x0020, "DA", "StudyDate", date);
  add(0x0010, 0x0010, "PN", "PatientName", name);
  return ds;
}

// Owns the cairo surface and destroys it at the end of its scope, so keep it as a local and do not
// copy it. A missing or unreadable file still yields a surface, one in an error state, so check
// ok() before reading size or pixels.
struct Png {
  cairo_surface_t* s;
  explicit Png(const fs::path& p) : s(cairo_image_surface_create_from_png(p.c_str())) {}
  ~Png() { cairo_surface_destroy(s); }
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(s); }
  int height() const { return cairo_image_surface_get_height(s); }
  std::array<int, 3> rgb(int x, int y) const {
    const unsigned char* d = cairo_image_surface_get_data(s);
    // The stride counts bytes, so the row offset is added to the byte pointer before the cast to
    // 32-bit pixels. Red, green and blue then come out of the native-endian word by shifts,
    // whatever the byte order in memory. Coordinates are not range-checked.
    const uint32_t v = reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x];
    return {int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
  }
};

std::string magic(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Zero-filled so that a missing or very short file matches neither signature and gives "?".
  char b[4] = {};
  f.read(b, 4);
  if (static_cast<unsigned char>(b[0]) == 0x89 && std::string(b + 1, 3) == "PNG") return "png";
  if (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) return "jpeg";
  return "?";
}

struct ViewerExport : testing::Test, ViewerHarness {
  // The process id and test name keep test processes running side by side out of each other's
  // folders.
  fs::path tmp = fs::temp_directory_path() / ("korvel_export_" + std::to_string(::getpid()) + "_" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
  // Read during member initialisation, which comes before the constructor body changes HOME.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::vector<std::vector<std::string>> dialogs;  // the option words of every dialog asked
  // The path the replaced dialog returns. A test that leaves it at its default acts as a user who
  // cancels.
  std::string answer;

  ViewerExport() {
    fs::remove_all(tmp);
    // Only the home folder is made, without a Desktop inside, so the F3 test can tell that the
    // viewer creates that itself.
    fs::create_directories(tmp / "home");
    setenv("HOME", (tmp / "home").c_str(), 1);
    viewer->ask_save_file = [this](const std::vector<tk::TclObj>& options) {
      std::vector<std::string> words;
      for (const auto& o : options) words.push_back(o.str());
      dialogs.push_back(words);
      return answer;
    };
  }
  ~ViewerExport() override {
    setenv("HOME", old_home.c_str(), 1);
    fs::remove_all(tmp);
  }

  // One single-file CT row of rows × cols shown in slot 0 and focused.
  int show_row(size_t rows, size_t cols) {
    DF.ret_directory.push_back(std::string("/s.dcm"));
    DF.d_data.push_back(std::string("/s.dcm"));
    DF.i_data.push_back(ramp(rows, cols));
    DF.dicom_tags.push_back(tags_with("Yamada^Taro", "20240102"));
    DF.w_WL.push_back({WindowEntry{WindowPair{500, 1000}}});
    DF.xray_WL.push_back(0.5);
    DF.xray_WW.push_back(1.0);
    DF.slice_num.push_back(0);
    const int row = static_cast<int>(DF.i_data.size()) - 1;
    viewer->open_plot_window(row, 1);
    viewer->set_dicom_image(std::vector<int>{row});
    interp.update();
    m_window1.refresh(w_num.at(row));
    interp.update();
    // Set after the last event loop run, since enter and focus events handled there could move the
    // focus to another slot.
    m_window1.focus_window = w_num.at(row);
    return row;
  }
  // A drawing-mode row whose base is grey 100 and whose layer holds a
  // half-opaque red square at picture rows/cols 100 … 109 (as far as it fits).
  int drawing_row(size_t W, size_t H) {
    const int row = show_row(8, 8);
    DF.display_mode[row] = "drawing";
    xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
    base.fill(100);
    // Layer rows run bottom-up: picture row y is layer row H - 1 - y, so with H = 200 picture rows
    // 100 … 109 are layer rows 99 … 90. Channel 0 is red and channel 3 the opacity, both from 0 to
    // 1.
    xt::xtensor<float, 3> layer = xt::zeros<float>(std::array<size_t, 3>{H, W, 4});
    // The bounds stop at the picture's edge. For a 64 × 48 picture neither loop reaches 100, and
    // the layer stays fully transparent.
    for (size_t y = 100; y < std::min<size_t>(110, H); ++y)
      for (size_t x = 100; x < std::min<size_t>(110, W); ++x) layer(H - 1 - y, x, 0) = 1, layer(H - 1 - y, x, 3) = 0.5f;
    DF.h_rgb_image[row] = base;
    DF.h_write_layer[row] = layer;
    return row;
  }
  // Lists one level only, in no defined order. A folder that does not exist gives an empty list.
  std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
  }
};

// The two dialogs differ in the default extension and in which file type is listed first: PNG for
// the screenshot, JPEG for the export. The order of the words matters, because the tests compare
// the whole list.
const std::vector<std::string> screenshot_dialog{
    "-title", "画像の保存先を選択", "-defaultextension", ".png", "-filetypes",
    "{PNG画像 *.png} {JPEG画像 *.jpg} {すべてのファイル *.*}"};
const std::vector<std::string> export_dialog{
    "-title", "画像の保存先を選択", "-defaultextension", ".jpg", "-filetypes",
    "{JPEG画像 *.jpg} {PNG画像 *.png} {すべてのファイル *.*}"};

std::chrono::system_clock::time_point jan5_143012_123456() {
  std::tm tm{};
  // Years count from 1900 and months from 0, so 126 and 0 mean January 2026. The time is local,
  // and -1 lets the library decide on summer time. The extra 123456 µs end up as 123 in the file
  // name, cut to milliseconds.
  tm.tm_year = 126, tm.tm_mon = 0, tm.tm_mday = 5, tm.tm_hour = 14, tm.tm_min = 30, tm.tm_sec = 12, tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(123456);
}

TEST_F(ViewerExport, F3WritesATimeNamedPngIntoANewDesktopFolderAndReplacesTheSameName) {
  show_row(64, 64);
  // A fixed clock gives both presses the same name, so the second must replace the first file and
  // leave exactly one.
  viewer->clock_now = jan5_143012_123456;
  const fs::path desktop = tmp / "home" / "Desktop";
  ASSERT_FALSE(fs::exists(desktop));
  m_window1.keyboard_code = "F3";
  for (int press = 0; press < 2; ++press) {
    testing::internal::CaptureStdout();
    viewer->keyboard_press();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("保存ファイル: " + (desktop / "20260105_143012_123.png").string()), std::string::npos) << out;
  }
  EXPECT_EQ(files_in(desktop), std::vector<fs::path>{desktop / "20260105_143012_123.png"});
  EXPECT_EQ(magic(desktop / "20260105_143012_123.png"), "png");
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(ViewerExport, CancelInEitherDialogWritesNothing) {
  // The path is left unset, so each dialog counts as cancelled.
  drawing_row(64, 48);
  struct Case {
    const char* what;
    std::function<void()> op;
    const std::vector<std::string>* dialog;
  } cases[] = {{"screenshot", [this] { viewer->screen_shot(); }, &screenshot_dialog},
               {"export", [this] { viewer->save_as(); }, &export_dialog}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.clear();
    testing::internal::CaptureStdout();
    c.op();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("キャンセルされました"), std::string::npos) << out;
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0], *c.dialog);
    EXPECT_EQ(files_in(tmp).size(), 1u);  // only the home folder
  }
}

TEST_F(ViewerExport, ScreenshotShowsTheZoomedViewCroppedTightly) {
  const int row = show_row(256, 256);
  DF.display_mode[row] = "scaling";
  for (int i = 0; i < 8; ++i) m_window1.zoom_wheel_center(0, 120);
  interp.update();
  answer = (tmp / "shot.png").string();
  viewer->screen_shot();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], screenshot_dialog);
  Png png(answer);
  ASSERT_TRUE(png.ok());

  // Works out the expected crop independently: the drawn content's box, widened by a tenth of an
  // inch in pixels, rounded outward and clamped to the figure. At 100 dpi the padding would be 10
  // pixels.
  const plot::Figure& fig = *m_window1.fig_list.at(0);
  plot::Renderer r;
  r.render(fig, fig.width_px(), fig.height_px());
  const auto bb = r.content_bbox();
  const double pad = 0.1 * fig.dpi();
  const int x0 = std::clamp(int(std::floor(bb[0] - pad)), 0, fig.width_px());
  const int y0 = std::clamp(int(std::floor(bb[1] - pad)), 0, fig.height_px());
  EXPECT_EQ(png.width(), std::clamp(int(std::ceil(bb[2] + pad)), 0, fig.width_px()) - x0);
  EXPECT_EQ(png.height(), std::clamp(int(std::ceil(bb[3] + pad)), 0, fig.height_px()) - y0);

  // The file is the window's frame as the screenshot rendered it.
  cairo_surface_t* frame = m_window1.canv_list.at(0)->frame();
  ASSERT_NE(frame, nullptr);
  // Cairo needs a flush before its pixel memory is read directly, or pending drawing may be
  // missing.
  cairo_surface_flush(frame);
  const unsigned char* d = cairo_image_surface_get_data(frame);
  int differ = 0;
  // Samples every seventh pixel both ways. The file's (0, 0) is the frame's (x0, y0), hence the
  // offsets. Mismatches are counted so that a failure reports one number.
  for (int y = 0; y < png.height(); y += 7)
    for (int x = 0; x < png.width(); x += 7) {
      const uint32_t v = reinterpret_cast<const uint32_t*>(d + (y + y0) * cairo_image_surface_get_stride(frame))[x + x0];
      if (png.rgb(x, y) != std::array<int, 3>{int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}) ++differ;
    }
  EXPECT_EQ(differ, 0);
  // Zoomed in 8 steps, the view is narrower than the image.
  const auto xl = m_window1.get_ax(0)->get_xlim();
  // The view must span less than 192 pixels. The absolute value makes the check independent of the
  // axis direction.
  EXPECT_LT(std::abs(xl.second - xl.first), 256.0 * 0.75);
}

TEST_F(ViewerExport, ExportIsTheBaseWithPaintAndBadgesAtTheBaseSize) {
  const int row = drawing_row(512, 512);
  for (int i = 0; i < 5; ++i) m_window1.zoom_wheel_center(0, 120);  // zoom never enters the export
  answer = (tmp / "export.png").string();
  testing::internal::CaptureStdout();
  viewer->save_as();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("画像保存機能"), std::string::npos);
  EXPECT_NE(out.find("選択された保存先ファイル: " + answer), std::string::npos) << out;
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], export_dialog);
  Png png(answer);
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(png.width(), 512);
  ASSERT_EQ(png.height(), 512);

  // The top-left badge around its text, drawn at size 20 from (20, 20).
  const std::string tl = DF.i_text_handles[row]->at("TOP_LEFT")->get_text();
  const raster::TrueTypeFont font(FP.fname, 20);
  // Never drawn on; it only measures where text would land.
  raster::RgbaCanvas probe(512, 512, {0, 0, 0, 0});
  const auto [l, t, r, b] = probe.textbbox(20, 20, tl, font);
  const int mid = (t + b) / 2;
  // The padding ends between 3 and 8 pixels from the text. Grey 53 is what black at about 47 %
  // opacity leaves of 100. The paint mixes half and half: red 0.5 · 255 + 0.5 · 100 = 177.5,
  // rounded to 178, and green and blue 0.5 · 100 = 50.
  struct Case {
    const char* what;
    int x, y;
    std::array<int, 3> want;
  } cases[] = {
      {"outside every badge", 256, 256, {100, 100, 100}},
      {"badge padding left of the text", l - 3, mid, {53, 53, 53}},
      {"just outside the badge", l - 8, mid, {100, 100, 100}},
      {"half-opaque red paint", 105, 105, {178, 50, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(png.rgb(c.x, c.y), c.want) << c.what;
  // Glyph edges blend into the badge, so only clearly yellow pixels count, and a handful is enough
  // to prove the text was drawn.
  int yellow = 0;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) {
      const auto p = png.rgb(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] < 80) ++yellow;
    }
  EXPECT_GT(yellow, 10);
  // The other three badges sit 20 px from their edges, each darkening the
  // picture by its own opacity in its padding.
  const std::string tr = DF.i_text_handles[row]->at("TOP_RIGHT")->get_text();
  struct Badge {
    const char* what;
    std::string text;
    int size;
    bool right, bottom;
    int shade;
  } badges[] = {{"bottom left", "予約領域１", 15, false, true, 53},
                {"bottom right", "予約領域２", 14, true, true, 61},
                {"top right", tr, 17, true, false, 53}};
  for (const auto& k : badges) {
    SCOPED_TRACE(k.what);
    const raster::TrueTypeFont f(FP.fname, k.size);
    // Measured at the origin first to get the text's size, which right and bottom badges need to
    // find their start. It is measured again at that start because the ink box need not begin
    // exactly at the drawing position.
    const auto z = probe.textbbox(0, 0, k.text, f);
    const int x = k.right ? 512 - (z[2] - z[0]) - 20 : 20, y = k.bottom ? 512 - (z[3] - z[1]) - 20 : 20;
    const auto bb = probe.textbbox(x, y, k.text, f);
    const int ym = (bb[1] + bb[3]) / 2;
    EXPECT_EQ(png.rgb(bb[0] - 3, ym), (std::array<int, 3>{k.shade, k.shade, k.shade}));
    EXPECT_EQ(png.rgb(bb[2] + 3, ym), (std::array<int, 3>{k.shade, k.shade, k.shade}));
    EXPECT_EQ(png.rgb(bb[2] + 8, ym), (std::array<int, 3>{100, 100, 100}));
  }
}

TEST_F(ViewerExport, AfterF1OnlyBaseAndPaint) {
  drawing_row(300, 200);
  m_window1.keyboard_code = "F1";
  // F1 hides the badges, and the export has to follow what is shown.
  viewer->keyboard_press();
  answer = (tmp / "plain.png").string();
  viewer->save_as();
  Png png(answer);
  ASSERT_TRUE(png.ok());
  ASSERT_EQ(png.width(), 300);
  ASSERT_EQ(png.height(), 200);
  // Checks the whole picture, so a badge left anywhere would fail. Unequal sides expose swapped
  // axes, and a layer used without its flip would put the red at rows 90 … 99.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool painted = x >= 100 && x < 110 && y >= 100 && y < 110;
      ASSERT_EQ(png.rgb(x, y), painted ? (std::array<int, 3>{178, 50, 50}) : (std::array<int, 3>{100, 100, 100}))
          << x << "," << y;
    }
}

TEST_F(ViewerExport, FormatFollowsTheExtensionAndAnUnknownOneWritesNothing) {
  drawing_row(200, 200);
  // Covers an upper-case extension, an unsupported one and a folder that does not exist; the last
  // two must fail without leaving a file.
  struct Case {
    const char* name;
    const char* format;  // nullptr: no file
  } cases[] = {{"a.jpg", "jpeg"}, {"b.JPEG", "jpeg"}, {"c.png", "png"}, {"d.bmp", nullptr}, {"no/such/dir/e.png", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = (tmp / c.name).string();
    viewer->save_as();
    if (c.format) EXPECT_EQ(magic(answer), c.format);
    else EXPECT_FALSE(fs::exists(answer));
  }
  answer = (tmp / "shot.jpg").string();
  viewer->screen_shot();
  EXPECT_EQ(magic(answer), "jpeg");
}

TEST_F(ViewerExport, ContextMenuEntriesAskTheirDialogs) {
  drawing_row(64, 64);
  // Stands in for the pointer position that a real press stores before its callback runs.
  m_window1.mouse_x = 10;
  m_window1.mouse_y = 20;
  viewer->mouse_R_click();
  const std::string menu = viewer->last_context_menu();
  ASSERT_EQ(interp.call({menu, "entrycget", 1, "-label"}).str(), "スクリーンショット保存");
  ASSERT_EQ(interp.call({menu, "entrycget", "end", "-label"}).str(), "保存");
  interp.call({menu, "unpost"});
  // Tk can invoke an entry while the menu is not posted. No path is set, so each entry gets as far
  // as its dialog and then cancels.
  interp.call({menu, "invoke", 1});
  interp.call({menu, "invoke", "end"});
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0], screenshot_dialog);
  EXPECT_EQ(dialogs[1], export_dialog);
}

TEST_F(ViewerExport, NothingHappensWithoutAFocusedWindow) {
  drawing_row(64, 64);
  m_window1.focus_window = -1;
  // A usable path, so that a dialog asked by mistake would also leave a file behind.
  answer = (tmp / "x.png").string();
  viewer->screen_shot();
  viewer->save_as();
  // The form that takes a folder asks no dialog, and without a focused window it must not even
  // create the folder.
  viewer->screen_shot((tmp / "folder").string());
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(fs::exists(answer));
  EXPECT_FALSE(fs::exists(tmp / "folder"));
}

}  // namespace
