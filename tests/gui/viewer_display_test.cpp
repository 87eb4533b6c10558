// The image viewer on real windows: binding a slice (what the frame shows),
// slice stepping, windowing, zoom by drag and wheel, the corner-text keys,
// the context menu per mode, and the rebuild. Rows are put into the store
// directly; the load watch has its own test file.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/figure_canvas.h"
#include "viewer/display_arith.h"
#include "tests/support/viewer_harness.h"
#include "viewer/viewer.h"

namespace {

// Drives the viewer through its event handlers on real Tk windows and checks the store, the image
// artists and the drawn pixels afterwards. Each test first pushes rows into the parallel lists of
// DF, then show opens and binds them, and focus picks the slot that the handlers act on. A test
// then writes the wheel, drag or key fields of m_window1 and calls the matching viewer handler
// itself, so no real input events are needed. Rows must exist before show, and slot numbers are
// looked up through w_num. Repaints are detected by comparing a canvas's draw count before and
// after a call.
arr::Image ct_slice(size_t rows, size_t cols, float base, float step) {
  xt::xtensor<float, 2> a = xt::xtensor<float, 2>::from_shape({rows, cols});
  for (size_t i = 0; i < a.size(); ++i) a.data()[i] = base + step * static_cast<float>(i);
  return arr::Image::from(a);
}

// An empty argument leaves its element out of the data set altogether, so tags_with("", "") stands
// for a file that lacks both tags, not for one with blank values.
TagsMap tags_with(const std::string& name, const std::string& date) {
  auto ds = std::make_shared<dicom::DataSet>();
  auto add = [&](uint16_t g, uint16_t e, const char* vr, const char* kw, const std::string& v) {
    if (v.empty()) return;
    dicom::Element el{g, e, vr, kw, {}};
    el.value.kind = dicom::Value::Kind::text;
    el.value.texts = {v};
    ds->elements.push_back(el);
  };
  add(0x0008, 0x0020, "DA", "StudyDate", date);
  add(0x0010, 0x0010, "PN", "PatientName", name);
  return ds;
}

// A row is one index into every DF list filled here, so both add helpers must push to all of them
// together; a list left out would shift the later rows against each other.
struct ViewerWindows : testing::Test, ViewerHarness {


  // A folder row of CT slices (k-th slice: values 1000·k + i, window [40 + k, 400]),
  // with radiograph slices at the cols given.
  int add_folder(int n, std::set<int> radiographs = {}, size_t rows = 4, size_t cols = 4) {
    auto paths = std::make_shared<std::vector<std::string>>();
    std::vector<arr::Image> images;
    std::vector<TagsMap> tags;
    std::vector<WindowEntry> wl;
    for (int k = 0; k < n; ++k) {
      paths->push_back("/f/" + std::to_string(k));
      images.push_back(ct_slice(rows, cols, 1000.0f * k, 1));
      // The patient name changes between slices 4 and 5 while the date stays the same, which lets
      // a test cross a border where just one corner text differs.
      tags.push_back(tags_with(k < 5 ? "Yamada^Taro" : "Suzuki^Hanako", "20240102"));
      // The level differs by one per slice, so an assertion on a level also tells which slice's
      // window was touched. A radiograph col holds an empty entry instead of a window.
      wl.push_back(radiographs.count(k) ? WindowEntry{} : WindowEntry{WindowPair{40.0 + k, 400}});
    }
    DF.ret_directory.push_back(paths);
    DF.d_data.push_back(paths);
    DF.i_data.push_back(images);
    DF.dicom_tags.push_back(tags);
    DF.w_WL.push_back(wl);
    DF.xray_WL.push_back(std::vector<double>(n, 0.5));
    DF.xray_WW.push_back(std::vector<double>(n, 1.0));
    DF.slice_num.push_back(0);
    return static_cast<int>(DF.i_data.size()) - 1;
  }
  // Single-file rows store plain values where folder rows store vectors, except for w_WL, which is
  // a list in both cases and here has one entry. The tests must therefore read the other lists
  // with the std::get type that fits the kind of row.
  int add_single(arr::Image img, WindowEntry w, TagsMap tags) {
    DF.ret_directory.push_back(std::string("/s.dcm"));
    DF.d_data.push_back(std::string("/s.dcm"));
    DF.i_data.push_back(img);
    DF.dicom_tags.push_back(tags);
    DF.w_WL.push_back({w});
    DF.xray_WL.push_back(0.5);
    DF.xray_WW.push_back(1.0);
    DF.slice_num.push_back(0);
    return static_cast<int>(DF.i_data.size()) - 1;
  }
  // Takes count consecutive rows starting at first. The windows are opened before the images are
  // bound, and w_num then gives the slot to refresh for each row, which need not be assumed equal
  // to the row number.
  void show(int first, int count) {
    viewer->open_plot_window(first, count);
    std::vector<int> rows;
    for (int r = first; r < first + count; ++r) rows.push_back(r);
    viewer->set_dicom_image(rows);
    // Let the new windows map at their size, then render at that size.
    interp.update();
    for (int r : rows) m_window1.refresh(w_num.at(r));
    interp.update();
  }
  void focus(int slot) { m_window1.focus_window = slot; }
  plot::ImageArtist& artist(int row) { return *DF.i_screen.at(row); }
  unsigned long draws(int slot) { return m_window1.canv_list.at(slot)->draw_count(); }
  // First shown value of the row's artist (the flipped bottom-left pixel).
  float shown_first(int row) { return artist(row).grey().data<float>()[0]; }
  // What shown_first must be for slice k of add_folder's 4 × 4 slices at
  // their load windows: the last DICOM row's first value, windowed.
  static float ct_first(int k) { return std::clamp(1000.0f * k + 12, 40.0f + k - 200, 40.0f + k + 200); }
  std::string menu_label(const std::string& menu, int i) {
    return interp.call({menu, "entrycget", i, "-label"}).str();
  }
  // Tk answers "index end" with the last index, not the count, hence the + 1; an empty menu
  // answers "none", which std::stoi would throw on.
  int menu_count(const std::string& menu) {
    std::string end = interp.call({menu, "index", "end"}).str();
    return end == "none" ? 0 : std::stoi(end) + 1;
  }
};

// Reads one pixel as 0xRRGGBB. The flush makes pending drawing reach the image memory first. The
// stride counts bytes, so it is added to the byte pointer before the cast to 32-bit pixels, and
// the mask drops the top byte.
uint32_t pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  return reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
}

TEST_F(ViewerWindows, BoundCtSliceShowsWindowedGreysFirstRowOnTopAndTheCornerTexts) {
  // Values −400 … 350 in steps of 50: the window [40, 400] clips them to −160 … 240.
  const int row = add_single(ct_slice(4, 4, -400, 50), WindowPair{40, 400}, tags_with("Yamada^Taro", "20240102"));
  show(row, 1);
  const int slot = w_num.at(row);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(m_window1.margin_list[slot], 0.0);
  // The extent runs half a pixel past the outer pixel centres, so columns 0 to 3 lie on whole
  // coordinates and the view is exactly 4 wide.
  EXPECT_EQ(m_window1.full_extent_list[slot], (mp_window_mod::extent{-0.5, 3.5, -0.5, 3.5}));
  EXPECT_TRUE(m_window1.zoom_enabled[slot]);
  EXPECT_EQ(m_window1.zoom_base_scale, 1.05);
  EXPECT_EQ(artist(row).get_clim(), (std::pair<double, double>{-160, 240}));
  auto& texts = *DF.i_text_handles.at(row);
  EXPECT_EQ(texts.at("TOP_LEFT")->get_text(), "Yamada^Taro");
  EXPECT_EQ(texts.at("TOP_LEFT")->get_color(), "yellow");
  EXPECT_EQ(texts.at("TOP_LEFT")->get_fontsize(), 30);
  EXPECT_EQ(texts.at("TOP_RIGHT")->get_text(), "20240102");
  EXPECT_EQ(texts.at("BOTTOM_LEFT")->get_text(), "予約領域１");
  EXPECT_EQ(texts.at("BOTTOM_RIGHT")->get_text(), "予約領域２");
  for (const char* k : {"TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT"}) EXPECT_TRUE(texts.at(k)->get_visible());
  ASSERT_TRUE(DF.h_write_layer.at(row));
  EXPECT_EQ(DF.h_write_layer[row]->shape(), (std::array<size_t, 3>{4, 4, 4}));
  ASSERT_TRUE(DF.h_rgb_image.at(row));
  // Stored flipped: its row 0 is the last DICOM row (200 → 229), its row 3 the
  // first (clipped to −160 → 0).
  EXPECT_EQ((*DF.h_rgb_image[row])(0, 0, 0), 229);
  EXPECT_EQ((*DF.h_rgb_image[row])(0, 0, 2), 229);
  EXPECT_EQ((*DF.h_rgb_image[row])(3, 2, 1), 0);

  cairo_surface_t* f = m_window1.canv_list[slot]->frame();
  ASSERT_NE(f, nullptr);
  const int W = cairo_image_surface_get_width(f), H = cairo_image_surface_get_height(f);
  // A square image in a taller figure: the drawn box is W × W, centred vertically.
  const double cell = W / 4.0, top = (H - W) / 2.0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Recomputes the expected grey from the DICOM order, independently of the flipped storage.
      // For r = 2, c = 1 the value is −400 + 50·9 = 50, so the grey is 210 / 400 · 255 = 133.875,
      // rounded to 134.
      const double v = std::clamp(-400.0 + 50.0 * (4 * r + c), -160.0, 240.0);  // DICOM row r
      const int want = static_cast<int>(std::lround((v + 160.0) / 400.0 * 255.0));
      // Samples the middle of each enlarged cell, where neighbouring cells do not blend in; the
      // tolerance of 2 below leaves room for rounding in the drawing.
      const uint32_t p = pixel(f, static_cast<int>(cell * c + cell / 2), static_cast<int>(top + cell * r + cell / 2));
      const int r8 = (p >> 16) & 0xFF, g8 = (p >> 8) & 0xFF, b8 = p & 0xFF;
      EXPECT_NEAR(r8, want, 2) << "row " << r << " col " << c;
      EXPECT_EQ(r8, g8);
      EXPECT_EQ(g8, b8);
    }
  // Looks for the top-left text by colour alone, in a 320 × 90 area at the top of the drawn box.
  // Loose channel limits and a low count keep the check independent of the exact glyph shapes and
  // their softened edges.
  int yellow = 0;
  for (int y = static_cast<int>(top); y < static_cast<int>(top) + 90; ++y)
    for (int x = 0; x < 320; ++x) {
      uint32_t p = pixel(f, x, y);
      if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) < 90) ++yellow;
    }
  EXPECT_GT(yellow, 50);
}

TEST_F(ViewerWindows, BindingClampsTheShownColAndShowsNaWithoutAName) {
  const int row = add_folder(3);
  // Col 7 lies past the last slice, 2, so the binding has to show slice 2. Its first value 2012 is
  // clipped at the top of [−158, 242], which gives 242; slice 1 would give 241 and slice 0 its
  // unclipped 12.
  DF.slice_num[row] = 7;
  std::get<std::vector<TagsMap>>(DF.dicom_tags[row])[2] = tags_with("", "");
  show(row, 1);
  EXPECT_EQ(DF.slice_num[row], 7);  // display only
  EXPECT_FLOAT_EQ(shown_first(row), ct_first(2));
  EXPECT_EQ(DF.i_text_handles[row]->at("TOP_LEFT")->get_text(), "N/A");
  EXPECT_EQ(DF.i_text_handles[row]->at("TOP_RIGHT")->get_text(), "N/A");
}

TEST_F(ViewerWindows, WheelStepsSlicesInTheReadingMode) {
  const int row = add_folder(10);
  show(row, 1);
  focus(0);
  // One slice per full 120 units, with negative deltas going forward: −240 from 3 gives 5, while
  // ±60 is less than a notch and moves nothing. Slices 0 and 9 are hard stops without wrapping.
  // Even the cases that stay on their slice must repaint.
  struct Case {
    int from, delta, want;
  } cases[] = {{3, -120, 4}, {3, 120, 2}, {0, 120, 0}, {9, -120, 9}, {3, -240, 5}, {3, -60, 3}, {3, 60, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " delta " << c.delta);
    DF.slice_num[row] = c.from;
    const auto before = draws(0);
    m_window1.mouse_wheel = c.delta;
    viewer->mouse_wheel();
    EXPECT_EQ(DF.slice_num[row], c.want);
    EXPECT_GT(draws(0), before);
    // Slice k holds 1000·k + i; windowed to [40 + k − 200, 40 + k + 200].
    EXPECT_FLOAT_EQ(shown_first(row), ct_first(c.want));
  }
}

TEST_F(ViewerWindows, LeftDragStepsOneSlicePerPixelAndAlwaysRedraws) {
  const int row = add_folder(10);
  show(row, 1);
  focus(0);
  // The drag distance is added to the slice number and then clamped: 5 + 7 = 12 ends at 9, and 1 −
  // 3 = −2 ends at 0. A distance of 0 still repaints.
  struct Case {
    int from, dy, want;
  } cases[] = {{5, 7, 9}, {1, -3, 0}, {5, 0, 5}, {5, 2, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " dy " << c.dy);
    DF.slice_num[row] = c.from;
    const auto before = draws(0);
    m_window1.mouse_L_drag_y = c.dy;
    viewer->mouse_L_drag();
    EXPECT_EQ(DF.slice_num[row], c.want);
    EXPECT_GT(draws(0), before);
  }
}

TEST_F(ViewerWindows, SliceChangeRewritesOnlyTextsThatDiffer) {
  const int row = add_folder(10);
  show(row, 1);
  focus(0);
  // Hiding the texts first turns visibility into a probe: rewriting a text makes it visible again,
  // so one that stays hidden was not rewritten. Slice 6 changes the name but not the date, so just
  // the top-left text may come back.
  m_window1.keyboard_code = "F1";
  viewer->keyboard_press();
  auto& tl = *DF.i_text_handles[row]->at("TOP_LEFT");
  DF.slice_num[row] = 1;
  viewer->change_dicom_image(row, 1);  // same name and date
  EXPECT_FALSE(tl.get_visible());
  DF.slice_num[row] = 6;
  viewer->change_dicom_image(row, 6);  // another name
  EXPECT_TRUE(tl.get_visible());
  EXPECT_EQ(tl.get_text(), "Suzuki^Hanako");
  EXPECT_FALSE(DF.i_text_handles[row]->at("TOP_RIGHT")->get_visible());
}

TEST_F(ViewerWindows, ScalingModeZoomsByDragAndWheel) {
  const int row = add_folder(3, {}, 512, 512);
  show(row, 1);
  focus(0);
  DF.display_mode[row] = "scaling";
  plot::Axes& ax = *m_window1.get_ax(0);
  auto width = [&] { return ax.get_xlim().second - ax.get_xlim().first; };
  // For a drag the sign alone counts: 50 and 3 pixels both zoom in by one step, and 0 leaves the
  // view as it is. From a width of 512 the first two steps give about 487.62 and 464.40. The order
  // keeps the view from growing past its starting width.
  struct Step {
    bool wheel;
    int amount;
    double factor;  // of the view's width
  } steps[] = {{false, 50, 1 / 1.05}, {false, 3, 1 / 1.05}, {false, -50, 1.05}, {false, 0, 1.0},
               {true, -120, 1 / 1.05}, {true, 120, 1.05},  {true, -120, 1 / 1.05}};
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.wheel ? "wheel " : "drag ") << s.amount);
    const double before = width();
    if (s.wheel) {
      m_window1.mouse_wheel = s.amount;
      viewer->mouse_wheel();
    } else {
      m_window1.mouse_L_drag_y = s.amount;
      viewer->mouse_L_drag();
    }
    EXPECT_NEAR(width(), before * s.factor, 1e-9);
  }
  EXPECT_EQ(DF.slice_num[row], 0);  // no slice moves outside the reading mode
}

TEST_F(ViewerWindows, MiddleDragPansOutsideTheReadingModeOnlyWithImageSteps) {
  const int row = add_folder(3, {}, 100, 100);
  show(row, 1);
  focus(0);
  DF.display_mode[row] = "scaling";
  m_window1.zoom_wheel_center(0, 1);
  m_window1.zoom_wheel_center(0, 1);
  plot::Axes& ax = *m_window1.get_ax(0);
  // Taken after the two zoom calls, so both later comparisons are against the zoomed view and not
  // the full extent.
  const auto x0 = ax.get_xlim();
  // One missing coordinate is enough to drop the whole pan, even though the other axis has a step
  // of 1.0.
  m_window1.mouse_C_drag_x_g = std::nullopt;
  m_window1.mouse_C_drag_y_g = 1.0;
  viewer->mouse_C_drag();
  EXPECT_EQ(ax.get_xlim(), x0);
  m_window1.mouse_C_drag_x_g = 2.0;
  m_window1.mouse_C_drag_y_g = 0.0;
  const auto before = draws(0);
  viewer->mouse_C_drag();
  // The limits move against the drag: a step of +2 image units lowers both x limits by 2, so the
  // picture follows the pointer.
  EXPECT_NEAR(ax.get_xlim().first, x0.first - 2.0, 1e-9);
  EXPECT_GT(draws(0), before);
  EXPECT_EQ(DF.w_WL[row][0]->WL, 40);  // no windowing outside the reading mode
}

TEST_F(ViewerWindows, MiddleDragWindowsTheShownCtSliceAndReleaseBringsTheOthers) {
  const int row = add_folder(4, {2});
  show(row, 1);
  focus(0);
  DF.slice_num[row] = 1;
  viewer->change_dicom_image(row, 1);
  // Three motion steps; the last one ran outside the plotting area, so the
  // manager's release sums hold only the first two.
  const struct { int dx, dy; } steps[] = {{4, -10}, {1, -20}, {2, -5}};
  for (auto s : steps) {
    m_window1.mouse_C_drag_x = s.dx;
    m_window1.mouse_C_drag_y = s.dy;
    viewer->mouse_C_drag();
  }
  // Each motion is applied at once to the shown slice. Vertical movement is subtracted from the
  // level, 41 − (−10 − 20 − 5) = 76, and horizontal movement is added to the width, 400 + 4 + 1 +
  // 2 = 407.
  EXPECT_EQ(DF.w_WL[row][1]->WL, 41 + 35);
  EXPECT_EQ(DF.w_WL[row][1]->WW, 400 + 7);
  auto want = viewer::flip_vertical(Dicom_file::apply_window(std::get<std::vector<arr::Image>>(DF.i_data[row])[1], 76, 407));
  EXPECT_FLOAT_EQ(shown_first(row), want(0, 0));
  EXPECT_EQ(artist(row).get_clim().first, *std::min_element(want.begin(), want.end()));

  // The release sums go to the slices that were not shown, each from its own starting level: slice
  // 0 goes from 40 to 70 and slice 3 from 43 to 73. The radiograph at col 2 has no window and must
  // not be given one.
  m_window1.mouse_C_drag_release_x = 5;
  m_window1.mouse_C_drag_release_y = -30;
  viewer->mouse_C_release();
  EXPECT_EQ(DF.w_WL[row][0]->WL, 40 + 30);
  EXPECT_EQ(DF.w_WL[row][0]->WW, 405);
  EXPECT_EQ(DF.w_WL[row][3]->WL, 43 + 30);
  EXPECT_FALSE(DF.w_WL[row][2].has_value());
  EXPECT_EQ(DF.w_WL[row][1]->WL, 76);  // the shown slice got its steps during the drag
}

TEST_F(ViewerWindows, MiddleDragOnARadiographMovesItsClampedPseudoWindow) {
  xt::xtensor<uint16_t, 2> px = {{0, 1000}, {2000, 4000}};
  const int row = add_single(arr::Image::from(px), std::nullopt, tags_with("A", "B"));
  show(row, 1);
  focus(0);
  EXPECT_EQ(artist(row).get_clim(), (std::pair<double, double>{0, 4000}));  // bound unwindowed
  // The cases build on each other, since the store keeps the level and width between drags. The
  // level moves 0.01 per pixel: −300 would take 0.5 to 3.5 and stops at 1.0, and 60 then brings it
  // down to 0.4. The width is held between 0.05 and 2.0.
  struct Case {
    int dx, dy;
    double WL, WW;
  } cases[] = {{0, 0, 0.5, 1.0}, {0, -300, 1.0, 1.0}, {-300, 0, 1.0, 0.05}, {300, 0, 1.0, 2.0}, {0, 60, 0.4, 2.0}};
  for (const auto& c : cases) {
    m_window1.mouse_C_drag_x = c.dx;
    m_window1.mouse_C_drag_y = c.dy;
    viewer->mouse_C_drag();
    EXPECT_NEAR(std::get<double>(DF.xray_WL[row]), c.WL, 1e-12) << c.dx << " " << c.dy;
    EXPECT_NEAR(std::get<double>(DF.xray_WW[row]), c.WW, 1e-12) << c.dx << " " << c.dy;
  }
  // Level 0.4, width 2: low −0.6, high 1.4; the flipped first pixel is the stored 2000.
  EXPECT_NEAR(shown_first(row), (0.5 + 0.6) / 2.0, 1e-6);
}

TEST_F(ViewerWindows, F1HidesAndF2ShowsOnlyWhenTheTopLeftIsHidden) {
  const int row = add_single(ct_slice(4, 4, 0, 1), WindowPair{40, 400}, tags_with("A", "B"));
  show(row, 1);
  focus(0);
  auto visible = [&] {
    std::string s;
    for (const char* k : {"TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT"})
      s += DF.i_text_handles[row]->at(k)->get_visible() ? '1' : '0';
    return s;
  };
  auto press = [&](const char* key) {
    m_window1.keyboard_code = key;
    viewer->keyboard_press();
  };
  press("F1");
  EXPECT_EQ(visible(), "0000");
  press("F1");
  EXPECT_EQ(visible(), "0000");
  press("F2");
  EXPECT_EQ(visible(), "1111");
  // Leaves the top-left text as the sole visible one. F2 decides by that text alone, so it now
  // does nothing and the other three stay hidden; after the F1 above it brought back all four.
  for (const char* k : {"TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT"}) DF.i_text_handles[row]->at(k)->set_visible(false);
  press("F2");
  EXPECT_EQ(visible(), "1000");
  press("F3");
  press("a");
  EXPECT_EQ(visible(), "1000");
}

TEST_F(ViewerWindows, ContextMenuOffersTheOtherModes) {
  const int row = add_single(ct_slice(4, 4, 0, 1), WindowPair{40, 400}, tags_with("A", "B"));
  show(row, 1);
  focus(0);
  // The mode submenu leaves out the current mode, and the drawing mode adds its own entries to the
  // top level. The last member is the mode expected after the first submenu entry has been run.
  struct Case {
    const char* mode;
    std::vector<std::string> top;
    std::vector<std::string> entries;
    const char* after_first;
  } cases[] = {
      {"interpret", {"モード変換", "スクリーンショット保存"}, {"描画モード", "拡大・縮小モード"}, "drawing"},
      {"scaling", {"モード変換", "スクリーンショット保存"}, {"読影モード", "描画モード"}, "interpret"},
      {"drawing", {"モード変換", "スクリーンショット保存", "色", "太さ", "透過度", "保存"}, {"読影モード", "拡大・縮小モード"},
       "interpret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    DF.display_mode[row] = c.mode;
    m_window1.mouse_x = 10;
    m_window1.mouse_y = 20;
    viewer->mouse_R_click();
    const std::string menu = viewer->last_context_menu();
    ASSERT_TRUE(interp.window_exists(menu));
    std::vector<std::string> top;
    for (int i = 0; i < menu_count(menu); ++i) top.push_back(menu_label(menu, i));
    ASSERT_EQ(top, c.top);
    EXPECT_EQ(interp.call({menu, "type", 0}).str(), "cascade");
    EXPECT_EQ(menu_label(menu, 0), "モード変換");
    const std::string sub = interp.call({menu, "entrycget", 0, "-menu"}).str();
    std::vector<std::string> labels;
    for (int i = 0; i < menu_count(sub); ++i) labels.push_back(menu_label(sub, i));
    EXPECT_EQ(labels, c.entries);
    // The menu belongs to the root window, not to the image window that was clicked.
    EXPECT_EQ(interp.call({"winfo", "parent", menu}).str(), ".");
    EXPECT_EQ(interp.call({menu, "cget", "-tearoff"}).str(), "0");
    interp.call({menu, "unpost"});
    // Runs the entry's command directly, without a pointer, once the menu has been taken down.
    // This checks that the label and the command behind it belong together.
    interp.call({sub, "invoke", 0});
    EXPECT_EQ(DF.display_mode[row], c.after_first);
  }
}

TEST_F(ViewerWindows, NothingHappensWithoutAFocusedRow) {
  const int row = add_folder(5);
  show(row, 1);
  DF.slice_num[row] = 2;
  // Slot −1 means no focus, and slot 3 is a number no row was opened in. Every handler must tell
  // both apart from a real row before it looks anything up.
  for (int slot : {-1, 3}) {
    focus(slot);
    const auto before = draws(0);
    // The inputs are all large enough to change a focused row, so a handler that fell back to row
    // 0 would show up in the slice, the level or the draw count below.
    m_window1.mouse_wheel = -120;
    viewer->mouse_wheel();
    m_window1.mouse_L_drag_y = 2;
    viewer->mouse_L_drag();
    m_window1.mouse_C_drag_x = 4;
    m_window1.mouse_C_drag_y = -4;
    viewer->mouse_C_drag();
    viewer->mouse_C_release();
    m_window1.keyboard_code = "F1";
    viewer->keyboard_press();
    viewer->mouse_R_click();
    viewer->scaling_mode();
    EXPECT_EQ(DF.slice_num[row], 2);
    EXPECT_EQ(DF.w_WL[row][2]->WL, 42);
    EXPECT_TRUE(DF.i_text_handles[row]->at("TOP_LEFT")->get_visible());
    EXPECT_EQ(viewer->last_context_menu(), "");
    EXPECT_EQ(DF.display_mode[row], "interpret");
    EXPECT_EQ(draws(0), before);
  }
}

TEST_F(ViewerWindows, RebuildReopensEveryRowInItsSlotAtSliceZero) {
  add_folder(5);
  add_single(ct_slice(4, 4, 0, 1), WindowPair{40, 400}, tags_with("A", "B"));
  show(0, 2);
  // Sets values that differ from a fresh row, to separate what a rebuild resets from what it
  // keeps: the slice number and the hidden texts go back, while the mode, the pen radius and the
  // painted layer survive.
  DF.slice_num[0] = 3;
  DF.display_mode[1] = "scaling";
  DF.h_radius[0] = 9;
  auto old_layer = DF.h_write_layer[0];
  (*DF.h_write_layer[0])(1, 1, 0) = 0.75f;
  focus(1);
  m_window1.keyboard_code = "F1";
  viewer->keyboard_press();
  viewer->rebuild_all_view_windows();
  EXPECT_EQ(w_num, (std::vector<int>{0, 1}));
  EXPECT_EQ(DF.slice_num, (std::vector<int>{0, 0}));
  EXPECT_EQ(DF.display_mode, (std::vector<std::string>{"interpret", "scaling"}));
  EXPECT_EQ(DF.h_radius[0], 9);
  EXPECT_EQ((*DF.h_write_layer[0])(1, 1, 0), 0.75f);  // same size: the drawing stays
  EXPECT_TRUE(DF.i_text_handles[1]->at("TOP_LEFT")->get_visible());
  EXPECT_FLOAT_EQ(shown_first(0), ct_first(0));

  // An empty store: every window closes and nothing opens.
  DF.i_data.clear();
  // Just i_data was emptied and the other lists still hold their two rows, so the rebuild must
  // take the number of rows from i_data.
  viewer->rebuild_all_view_windows();
  EXPECT_TRUE(w_num.empty());
  EXPECT_FALSE(m_window1.is_open(0));
}

}  // namespace
