// Rendered pixels of the plotting canvas: the grey map, where data lands on
// screen (nearest neighbour, origin lower, inverted axes, equal aspect), text
// glyphs and boxes, and the content box that a tight save crops to.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <limits>

#include "platform/fonts/font_file.h"
#include "platform/plot/render.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

Rgb pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
  uint32_t p = row[x];
  return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
}
Rgb grey(int v) { return {v, v, v}; }
const Rgb white = grey(255);

// A 100 × 100 pixel figure with one axes filling it, axis off.
struct OneAxes {
  plot::Figure fig{1, 1, 100};
  plot::Axes& ax = fig.add_axes({0, 0, 1, 1});
  plot::Renderer renderer;
  OneAxes() { ax.set_axis_on(false); }
  cairo_surface_t* render() { return renderer.render(fig, fig.width_px(), fig.height_px()); }
};

TEST(PlotRender, GreyMapLevels) {
  // One row of values through clim (0, 1): int(norm * 256), clipped, 255 at the top.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<double, int>> cases = {
      {-1, 0}, {nan, 0}, {0, 0}, {0.25, 64}, {0.5, 128}, {0.7, 179}, {0.999, 255}, {1, 255}, {2, 255}, {0.1, 25}};
  for (bool as_float : {false, true}) {
    SCOPED_TRACE(as_float ? "float" : "double");
    OneAxes f;
    xt::xtensor<double, 2> data = xt::zeros<double>({size_t(1), cases.size()});
    for (size_t i = 0; i < cases.size(); ++i) data(0, i) = cases[i].first;
    auto img = f.ax.add_image();
    if (as_float) img->set_data(xt::xtensor<float, 2>(xt::cast<float>(data)));
    else img->set_data(arr::Image::from(data));
    img->set_clim(0, 1);
    img->set_extent(-0.5, cases.size() - 0.5, -0.5, 0.5);
    f.ax.set_xlim(-0.5, cases.size() - 0.5);
    f.ax.set_ylim(-0.5, 0.5);
    auto* s = f.render();
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(pixel(s, int((i + 0.5) * 10), 50), grey(cases[i].second)) << "value " << cases[i].first;
  }
}

TEST(PlotRender, IntegerDataAndFlatClim) {
  OneAxes f;
  auto img = f.ax.add_image();
  img->set_data(arr::Image::from(xt::xtensor<int16_t, 2>{{-100, 0, 50, 100}}));
  img->set_extent(-0.5, 3.5, -0.5, 0.5);
  f.ax.set_xlim(-0.5, 3.5);
  f.ax.set_ylim(-0.5, 0.5);
  img->set_clim(-100, 100);
  auto* s = f.render();
  EXPECT_EQ(pixel(s, 12, 50), grey(0));
  EXPECT_EQ(pixel(s, 37, 50), grey(128));
  EXPECT_EQ(pixel(s, 62, 50), grey(192));
  EXPECT_EQ(pixel(s, 87, 50), grey(255));
  img->set_clim(7, 7);  // a flat window shows black, not a division by zero
  s = f.render();
  for (int x : {12, 37, 62, 87}) EXPECT_EQ(pixel(s, x, 50), grey(0)) << x;
}

TEST(PlotRender, DataLandsWhereTheLimitsSay) {
  // 2 rows × 4 columns, value = 32 × (4 row + col) with clim (0, 8).
  // Rows are given bottom first (origin lower).
  struct Probe { int x, y; Rgb expected; };
  struct Case {
    const char* name;
    std::pair<double, double> xlim, ylim;
    bool equal;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"full view: columns 25 px, rows 50 px, row 0 at the bottom", {-0.5, 3.5}, {-0.5, 1.5}, false,
       {{12, 75, grey(0)}, {37, 75, grey(32)}, {87, 75, grey(96)}, {12, 25, grey(128)}, {62, 10, grey(192)}}},
      {"x inverted: column 0 on the right", {3.5, -0.5}, {-0.5, 1.5}, false,
       {{87, 75, grey(0)}, {12, 75, grey(96)}, {62, 25, grey(160)}}},
      {"y inverted: row 0 at the top", {-0.5, 3.5}, {1.5, -0.5}, false, {{12, 25, grey(0)}, {12, 75, grey(128)}}},
      {"zoomed to columns 1..2 and row 1", {0.5, 2.5}, {0.5, 1.5}, false,
       {{10, 50, grey(160)}, {49, 99, grey(160)}, {51, 0, grey(192)}}},
      {"panned past the edge: white beyond the image", {1.5, 5.5}, {-0.5, 1.5}, false,
       {{12, 75, grey(64)}, {37, 75, grey(96)}, {62, 75, white}, {99, 25, white}}},
      {"equal aspect: box 100 × 50 centred, white above and below", {-0.5, 3.5}, {-0.5, 1.5}, true,
       {{50, 10, white}, {50, 89, white}, {12, 30, grey(128)}, {12, 70, grey(0)}, {87, 70, grey(96)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneAxes f;
    auto img = f.ax.add_image();
    img->set_data(xt::xtensor<float, 2>{{0, 1, 2, 3}, {4, 5, 6, 7}});
    img->set_clim(0, 8);
    img->set_extent(-0.5, 3.5, -0.5, 1.5);
    f.ax.set_xlim(c.xlim.first, c.xlim.second);
    f.ax.set_ylim(c.ylim.first, c.ylim.second);
    f.ax.set_aspect_equal(c.equal);
    auto* s = f.render();
    for (const auto& p : c.probes) EXPECT_EQ(pixel(s, p.x, p.y), p.expected) << "at " << p.x << "," << p.y;
  }
}

TEST(PlotRender, CachedImageFollowsDataAndClimChanges) {
  OneAxes f;
  auto img = f.ax.add_image();
  img->set_data(xt::xtensor<float, 2>{{0.5f}});
  img->set_extent(-0.5, 0.5, -0.5, 0.5);
  f.ax.set_xlim(-0.5, 0.5);
  f.ax.set_ylim(-0.5, 0.5);
  EXPECT_EQ(pixel(f.render(), 50, 50), grey(128));
  img->set_clim(0, 0.5);
  EXPECT_EQ(pixel(f.render(), 50, 50), grey(255));
  img->set_data(xt::xtensor<float, 2>{{0.125f}});
  EXPECT_EQ(pixel(f.render(), 50, 50), grey(64));
  // A new artist in place of a cleared one is mapped afresh.
  f.ax.clear();
  auto other = f.ax.add_image();
  other->set_data(xt::xtensor<float, 2>{{1.0f}});
  other->set_extent(-0.5, 0.5, -0.5, 0.5);
  EXPECT_EQ(pixel(f.render(), 50, 50), grey(255));
}

TEST(PlotRender, RgbDataShownAsIs) {
  OneAxes f;
  auto img = f.ax.add_image();
  // Two columns by four rows of their own colours, the last data row (shown
  // at the top) and its last pixel included.
  xt::xtensor<uint8_t, 3> rgb = xt::zeros<uint8_t>({4, 2, 3});
  rgb(0, 0, 0) = 200; rgb(0, 0, 1) = 10; rgb(0, 0, 2) = 30;
  rgb(0, 1, 2) = 255;
  for (size_t i = 6; i < rgb.size(); ++i) rgb.data()[i] = static_cast<uint8_t>(17 * i + 3);
  img->set_rgb(rgb);
  img->set_clim(100, 101);  // colour limits do not touch RGB data
  img->set_extent(-0.5, 1.5, -0.5, 3.5);
  f.ax.set_xlim(-0.5, 1.5);
  f.ax.set_ylim(-0.5, 3.5);
  auto* s = f.render();
  EXPECT_EQ(pixel(s, 25, 87), (Rgb{200, 10, 30}));
  EXPECT_EQ(pixel(s, 75, 87), (Rgb{0, 0, 255}));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(pixel(s, 25 + 50 * c, 87 - 25 * r), (Rgb{rgb(r, c, 0), rgb(r, c, 1), rgb(r, c, 2)})) << r << "," << c;
}

TEST(PlotRender, AxisFrameOnlyWhenAxisOn) {
  plot::Figure fig(2, 2, 100);
  auto& ax = fig.add_axes({0.2, 0.2, 0.6, 0.6});
  plot::Renderer r;
  auto count_dark = [&](cairo_surface_t* s) {
    int n = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) n += pixel(s, x, y).r < 128;
    return n;
  };
  EXPECT_GT(count_dark(r.render(fig, 200, 200)), 4 * 100);  // four spines at least
  auto bb = r.content_bbox();
  EXPECT_LT(bb[0], 40);  // tick labels left of the box
  EXPECT_GT(bb[3], 160);  // and below it
  ax.set_axis_on(false);
  EXPECT_EQ(count_dark(r.render(fig, 200, 200)), 0);
  EXPECT_EQ(r.content_bbox(), (std::array<double, 4>{40, 40, 160, 160}));
}

// --- text -------------------------------------------------------------------

// The content box always holds the axes box; an axes of no size at the
// anchor leaves the text's own box to be measured.
constexpr std::array<double, 4> point_at_centre{0.5, 0.5, 0, 0};

struct TextFigure {
  plot::Figure fig{4, 1, 100};  // 400 × 100 px, 1 pt = 100/72 px
  plot::Axes& ax;
  plot::Renderer renderer;
  std::shared_ptr<plot::TextArtist> text;
  explicit TextFigure(const std::string& s, double x = 0.5, double y = 0.5,
                      std::array<double, 4> rect = {0, 0, 1, 1})
      : ax(fig.add_axes(rect)) {
    ax.set_axis_on(false);
    text = ax.add_text(x, y);
    text->set_text(s);
    text->set_font_file(fonts::resolve_font_file());
    text->set_fontsize(30);
    text->set_alignment(plot::HAlign::center, plot::VAlign::center);
  }
  cairo_surface_t* render() { return renderer.render(fig, 400, 100); }
  int ink() {
    auto* s = render();
    int n = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 400; ++x) n += !(pixel(s, x, y) == white);
    return n;
  }
  std::vector<uint32_t> pixels() {
    auto* s = render();
    std::vector<uint32_t> out;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 400; ++x) {
        Rgb p = pixel(s, x, y);
        out.push_back(uint32_t(p.r << 16 | p.g << 8 | p.b));
      }
    return out;
  }
};

TEST(PlotText, JapaneseRendersAsGlyphsNotBoxes) {
  // The font has the glyphs at all ...
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, fonts::resolve_font_file().c_str(), 0, &face), 0);
  for (char32_t c : {U'予', U'約', U'領', U'域', U'１'}) EXPECT_NE(FT_Get_Char_Index(face, c), 0u) << uint32_t(c);
  EXPECT_EQ(FT_Get_Char_Index(face, 0xE000), 0u);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  // ... and they are what is drawn: two different characters differ from each
  // other and from the missing-glyph box of a private-use code point.
  auto yo = TextFigure("予").pixels();
  auto yaku = TextFigure("約").pixels();
  auto notdef = TextFigure("\xee\x80\x80").pixels();  // U+E000
  EXPECT_NE(yo, yaku);
  EXPECT_NE(yo, notdef);
  EXPECT_NE(yaku, notdef);
  EXPECT_GT(TextFigure("予約領域１").ink(), 500);
}

TEST(PlotText, InkInsideTheContentBoxInTheTextColour) {
  TextFigure t("予約領域２", 0, 0, point_at_centre);
  t.text->set_color("#87CEEB");
  auto* s = t.render();
  auto bb = t.renderer.content_bbox();
  ASSERT_LT(bb[0], bb[2]);
  // Centred on the anchor (200, 50).
  EXPECT_NEAR((bb[0] + bb[2]) / 2, 200, 1.0);
  EXPECT_NEAR((bb[1] + bb[3]) / 2, 50, 1.0);
  int ink_inside = 0, ink_outside = 0, full_colour = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) {
      Rgb p = pixel(s, x, y);
      if (p == white) continue;
      bool inside = x >= bb[0] - 1 && x <= bb[2] + 1 && y >= bb[1] - 1 && y <= bb[3] + 1;
      (inside ? ink_inside : ink_outside)++;
      full_colour += p == Rgb{135, 206, 235};
    }
  EXPECT_GT(ink_inside, 500);
  EXPECT_EQ(ink_outside, 0);
  EXPECT_GT(full_colour, 100);
}

TEST(PlotText, UnreadableFontFileFallsBackToTheResolvedFont) {
  TextFigure good("予約");
  TextFigure bad("予約");
  bad.text->set_font_file("/no/such/font.ttc");
  EXPECT_EQ(bad.pixels(), good.pixels());
}

TEST(PlotText, AlignmentAnchorsTheBoxEdges) {
  // Box pad 0.2 × 30 pt = 8.33 px; anchor at (100, 50).
  const double pad = 0.2 * 30 * 100 / 72;
  struct Case { plot::HAlign h; plot::VAlign v; int edge_index; double expected; };
  const Case cases[] = {
      {plot::HAlign::left, plot::VAlign::center, 0, 100 - pad},
      {plot::HAlign::right, plot::VAlign::center, 2, 100 + pad},
      {plot::HAlign::center, plot::VAlign::top, 1, 50 - pad},
      {plot::HAlign::center, plot::VAlign::bottom, 3, 50 + pad},
  };
  for (const auto& c : cases) {
    TextFigure t("N/A", 0, 0, {0.25, 0.5, 0, 0});
    t.text->set_alignment(c.h, c.v);
    t.text->set_box(plot::TextArtist::Box{});
    t.render();
    EXPECT_NEAR(t.renderer.content_bbox()[c.edge_index], c.expected, 1e-6) << c.edge_index;
  }
}

TEST(PlotText, TranslucentRoundBoxAboveTheImage) {
  // Where the box lies: the same text alone, anchored at the figure centre.
  TextFigure alone("20240101", 0, 0, point_at_centre);
  alone.text->set_box(plot::TextArtist::Box{});
  alone.render();
  const auto bb = alone.renderer.content_bbox();

  TextFigure t("20240101", 0.5, 0.5);
  auto img = t.ax.add_image();
  img->set_data(xt::xtensor<float, 2>{{1.0f}});  // white image under everything
  img->set_clim(0, 1);
  img->set_extent(0, 1, 0, 1);
  t.ax.set_xlim(0, 1);
  t.ax.set_ylim(0, 1);
  t.text->set_zorder(10);
  t.text->set_box(plot::TextArtist::Box{});  // black, alpha 0.45, pad 0.2, round
  auto* s = t.render();
  // On the box's pad strip, away from the glyphs and the corners: white
  // under 45 % black.
  Rgb strip = pixel(s, int((bb[0] + bb[2]) / 2), int(bb[1]) + 2);
  EXPECT_NEAR(strip.r, 255 * 0.55, 1.5);
  // The rounded corner leaves the very corner pixel of the box white.
  EXPECT_EQ(pixel(s, int(bb[0]), int(bb[1])), white);
  EXPECT_EQ(pixel(s, int(bb[0]) - 3, int(bb[1]) + 5), white);  // outside the box

  // Hidden or empty texts draw nothing and take no room.
  for (bool hide : {true, false}) {
    alone.text->set_visible(!hide);
    alone.text->set_text(hide ? "20240101" : "");
    alone.render();
    EXPECT_EQ(alone.renderer.content_bbox(), (std::array<double, 4>{200, 50, 200, 50}));
  }
}

}  // namespace
