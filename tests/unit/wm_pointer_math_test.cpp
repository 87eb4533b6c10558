// Pointer position → axes fraction → image coordinates against the box the
// canvas draws the axes in (borders included), the drag step converted with
// one box and one set of limits, and the agreement of the conversion with
// what the renderer puts at each window pixel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

#include "mp_window_mod/pointer_math.h"
#include "platform/plot/render.h"

namespace {

using mpw::view_limits;

const view_limits k512{{-0.5, 511.5}, {-0.5, 511.5}};
const view_limits k100x75{{-0.5, 99.5}, {-0.5, 74.5}};
const view_limits kWide{{-0.5, 2047.5}, {-0.5, 1535.5}};  // a 2048 × 1536 radiograph
const view_limits kTall{{-0.5, 1535.5}, {-0.5, 2047.5}};  // a 1536 × 2048 one

// The box the canvas draws axes in: placed with a margin in a window of
// w × h pixels, with or without equal aspect, showing lim.
mpw::axes_box drawn_box(int w, int h, double margin, bool equal, const view_limits& lim) {
  plot::Figure fig(w / plot::default_dpi, h / plot::default_dpi);
  plot::Axes& ax = fig.add_axes({margin, margin, 1 - 2 * margin, 1 - 2 * margin});
  ax.set_aspect_equal(equal);
  ax.set_xlim(lim.x.first, lim.x.second);
  ax.set_ylim(lim.y.first, lim.y.second);
  return ax.drawn_box(w, h);
}

struct point_case {
  const char* what;
  int w, h;
  double margin;
  bool equal;
  view_limits lim;
  double px, py;
  bool inside;
  double x, y;  // when inside
};

TEST(WmPointerMath, PixelToImagePoint) {
  const point_case cases[] = {
      // A window as it opens: margin 0.1, no equal aspect, the box is the margin box.
      {"margin box: centre", 500, 600, 0.1, false, k512, 250, 300, true, 255.5, 255.5},
      {"margin box: top-left corner", 500, 600, 0.1, false, k512, 50, 60, true, -0.5, 511.5},
      {"margin box: bottom-right corner", 500, 600, 0.1, false, k512, 450, 540, true, 511.5, -0.5},
      {"margin box: left of it, y alone inside", 500, 600, 0.1, false, k512, 25, 300, false, 0, 0},
      {"margin box: below it, x alone inside", 500, 600, 0.1, false, k512, 250, 541, false, 0, 0},
      {"margin 0", 400, 300, 0.0, false, k100x75, 100, 75, true, 24.5, 55.75},
      {"margin 0, x at the window width", 400, 300, 0.0, false, k100x75, 400, 150, true, 99.5, 37.0},
      {"margin 0, x = -1", 400, 300, 0.0, false, k100x75, -1, 150, false, 0, 0},
      {"inverted x axis", 400, 300, 0.0, false, view_limits{{99.5, -0.5}, {-0.5, 74.5}}, 100, 75, true, 74.5,
       55.75},
      // A bound image in the viewer's 800 × 880 window: equal aspect.
      // Wider than tall: drawn 800 × 600 from y = 140.
      {"wide: top edge of the picture", 800, 880, 0.0, true, kWide, 400, 140, true, 1023.5, 1535.5},
      {"wide: middle", 800, 880, 0.0, true, kWide, 400, 440, true, 1023.5, 767.5},
      {"wide: bottom edge", 800, 880, 0.0, true, kWide, 400, 740, true, 1023.5, -0.5},
      {"wide: a quarter in from the top-left", 800, 880, 0.0, true, kWide, 200, 290, true, 511.5, 1151.5},
      {"wide: just above the picture", 800, 880, 0.0, true, kWide, 400, 139, false, 0, 0},
      {"wide: just below the picture", 800, 880, 0.0, true, kWide, 400, 741, false, 0, 0},
      // Taller than wide: drawn 660 × 880 from x = 70.
      {"tall: top-left corner of the picture", 800, 880, 0.0, true, kTall, 70, 0, true, -0.5, 2047.5},
      {"tall: bottom-right corner", 800, 880, 0.0, true, kTall, 730, 880, true, 1535.5, -0.5},
      {"tall: middle", 800, 880, 0.0, true, kTall, 400, 440, true, 767.5, 1023.5},
      {"tall: left of the picture", 800, 880, 0.0, true, kTall, 69, 440, false, 0, 0},
      {"tall: right of the picture", 800, 880, 0.0, true, kTall, 731, 440, false, 0, 0},
      {"square: top edge, 40 px down", 800, 880, 0.0, true, k512, 400, 40, true, 255.5, 511.5},
      {"square: above the picture", 800, 880, 0.0, true, k512, 400, 39, false, 0, 0},
      // A zoom cut at an edge leaves a view of other proportions: the box follows it.
      {"view 100 × 50: drawn 800 × 400 from y = 240", 800, 880, 0.0, true,
       view_limits{{-0.5, 99.5}, {-0.5, 49.5}}, 0, 240, true, -0.5, 49.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto box = drawn_box(c.w, c.h, c.margin, c.equal, c.lim);
    const auto [inside, p] = mpw::pixel_to_data(c.px, c.py, box, c.lim);
    ASSERT_EQ(inside, c.inside);
    if (!c.inside) {
      EXPECT_FALSE(p[0]);
      EXPECT_FALSE(p[1]);
      continue;
    }
    EXPECT_DOUBLE_EQ(*p[0], c.x);
    EXPECT_DOUBLE_EQ(*p[1], c.y);
  }
}

TEST(WmPointerMath, FractionsAreTestedPerDirection) {
  const mpw::axes_box box{50, 60, 400, 480};
  auto f = mpw::pixel_to_fraction(25, 300, box);
  EXPECT_FALSE(f[0]);
  ASSERT_TRUE(f[1]);
  EXPECT_DOUBLE_EQ(*f[1], 0.5);
  f = mpw::pixel_to_fraction(50, 60, box);
  EXPECT_DOUBLE_EQ(*f[0], 0.0);
  EXPECT_DOUBLE_EQ(*f[1], 1.0);
  // A box without width or height holds no point.
  f = mpw::pixel_to_fraction(50, 60, {50, 60, 0, 0});
  EXPECT_FALSE(f[0]);
  EXPECT_FALSE(f[1]);
}

TEST(WmPointerMath, DragStep) {
  // The worked motion: pixel step (4, −3), image step (1.0, 0.75) upward.
  auto s = mpw::drag_step(100, 75, 104, 72, drawn_box(400, 300, 0.0, false, k100x75), k100x75);
  EXPECT_EQ(s.dx, 4);
  EXPECT_EQ(s.dy, -3);
  ASSERT_TRUE(s.both_inside());
  EXPECT_DOUBLE_EQ(*s.dx_g, 1.0);
  EXPECT_DOUBLE_EQ(*s.dy_g, 0.75);
  EXPECT_DOUBLE_EQ(*s.x_g, 25.5);
  EXPECT_DOUBLE_EQ(*s.y_g, 56.5);

  // With equal aspect one pixel is the same image step across and down, so
  // a pan follows the pointer at one speed in both directions.
  const auto wide = drawn_box(800, 880, 0.0, true, kWide);
  s = mpw::drag_step(300, 300, 310, 290, wide, kWide);
  ASSERT_TRUE(s.both_inside());
  EXPECT_NEAR(*s.dx_g, 25.6, 1e-9);
  EXPECT_NEAR(*s.dy_g, 25.6, 1e-9);

  // From above the picture (inside the window) into it: the pixel step
  // stays, the image step is undefined, the current point is known.
  s = mpw::drag_step(400, 130, 400, 150, wide, kWide);
  EXPECT_EQ(s.dy, 20);
  EXPECT_FALSE(s.dx_g);
  EXPECT_FALSE(s.dy_g);
  ASSERT_TRUE(s.y_g);
  EXPECT_DOUBLE_EQ(*s.y_g, (1 - 10.0 / 600) * 1536 - 0.5);

  // From the picture out below it: neither the step nor the current point.
  s = mpw::drag_step(400, 730, 400, 750, wide, kWide);
  EXPECT_FALSE(s.dx_g);
  EXPECT_FALSE(s.x_g);
  EXPECT_FALSE(s.y_g);
}

// Renders an image whose pixels carry their own column and row as red and
// green, and checks at every window pixel that the conversion of the pixel's
// centre names the image pixel the frame shows there, and that the pixels
// it calls outside show no image.
TEST(WmPointerMath, ConversionNamesTheImagePixelTheRendererDraws) {
  struct shape_case {
    const char* what;
    int cols, rows;
    view_limits lim;
  };
  const shape_case cases[] = {
      {"wider than tall", 60, 40, {{-0.5, 59.5}, {-0.5, 39.5}}},
      {"taller than wide", 40, 60, {{-0.5, 39.5}, {-0.5, 59.5}}},
      {"zoomed and panned", 60, 40, {{10.5, 40.5}, {5.5, 25.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int W = 200, H = 220;
    plot::Figure fig(W / plot::default_dpi, H / plot::default_dpi);
    plot::Axes& ax = fig.add_axes({0, 0, 1, 1});
    ax.set_axis_on(false);
    ax.set_aspect_equal(true);
    ax.set_xlim(c.lim.x.first, c.lim.x.second);
    ax.set_ylim(c.lim.y.first, c.lim.y.second);
    xt::xtensor<uint8_t, 3> rgb = xt::zeros<uint8_t>({size_t(c.rows), size_t(c.cols), size_t(3)});
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col) {
        rgb(r, col, 0) = static_cast<uint8_t>(col);
        rgb(r, col, 1) = static_cast<uint8_t>(r);
        rgb(r, col, 2) = 100;
      }
    auto img = ax.add_image();
    img->set_rgb(rgb);
    img->set_extent(-0.5, c.cols - 0.5, -0.5, c.rows - 0.5);

    plot::Renderer renderer;
    cairo_surface_t* frame = renderer.render(fig, W, H);
    cairo_surface_flush(frame);
    const mpw::axes_box box = ax.drawn_box(W, H);
    int inside_count = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(frame) +
                                                          y * cairo_image_surface_get_stride(frame)) + x;
        const int red = *p >> 16 & 255, green = *p >> 8 & 255, blue = *p & 255;
        const auto [inside, pt] = mpw::pixel_to_data(x + 0.5, y + 0.5, box, c.lim);
        if (!inside) {
          ASSERT_EQ(blue, 255) << "window pixel " << x << "," << y << " shows image but converts outside";
          continue;
        }
        // Where a pixel centre falls on an image pixel edge either side is right.
        if (std::abs(*pt[0] - std::round(*pt[0])) > 0.49 || std::abs(*pt[1] - std::round(*pt[1])) > 0.49) continue;
        ++inside_count;
        ASSERT_EQ(blue, 100) << "window pixel " << x << "," << y << " converts inside but shows no image";
        ASSERT_EQ(red, std::lround(*pt[0])) << "window pixel " << x << "," << y;
        ASSERT_EQ(green, std::lround(*pt[1])) << "window pixel " << x << "," << y;
      }
    EXPECT_GT(inside_count, W * 100);
  }
}

}  // namespace
