// Pointer position → axes fraction → image coordinates, with the margin box
// borders included, and the drag step converted with one set of limits.
#include <gtest/gtest.h>

#include "mp_window_mod/pointer_math.h"

namespace {

using mpw::view_limits;

const view_limits k512{{-0.5, 511.5}, {-0.5, 511.5}};
const view_limits k100x75{{-0.5, 99.5}, {-0.5, 74.5}};

struct point_case {
  const char* what;
  int w, h;
  double margin;
  view_limits lim;
  double px, py;
  bool inside;
  double x, y;  // when inside
};

TEST(WmPointerMath, PixelToImagePoint) {
  const point_case cases[] = {
      {"centre", 500, 600, 0.1, k512, 250, 300, true, 255.5, 255.5},
      {"top-left corner of the box", 500, 600, 0.1, k512, 50, 60, true, -0.5, 511.5},
      {"bottom-right corner of the box", 500, 600, 0.1, k512, 450, 540, true, 511.5, -0.5},
      {"left of the box, y alone inside", 500, 600, 0.1, k512, 25, 300, false, 0, 0},
      {"below the box, x alone inside", 500, 600, 0.1, k512, 250, 541, false, 0, 0},
      {"margin 0", 400, 300, 0.0, k100x75, 100, 75, true, 24.5, 55.75},
      {"margin 0, x at the window width", 400, 300, 0.0, k100x75, 400, 150, true, 99.5, 37.0},
      {"margin 0, x = -1", 400, 300, 0.0, k100x75, -1, 150, false, 0, 0},
      {"inverted x axis", 400, 300, 0.0, view_limits{{99.5, -0.5}, {-0.5, 74.5}}, 100, 75, true, 74.5, 55.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [inside, p] = mpw::pixel_to_data(c.px, c.py, c.w, c.h, c.margin, c.lim);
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
  auto f = mpw::pixel_to_fraction(25, 300, 500, 600, 0.1);
  EXPECT_FALSE(f[0]);
  ASSERT_TRUE(f[1]);
  EXPECT_DOUBLE_EQ(*f[1], 0.5);
  f = mpw::pixel_to_fraction(50, 60, 500, 600, 0.1);
  EXPECT_DOUBLE_EQ(*f[0], 0.0);
  EXPECT_DOUBLE_EQ(*f[1], 1.0);
}

TEST(WmPointerMath, DragStep) {
  // The worked motion: pixel step (4, −3), image step (1.0, 0.75) upward.
  auto s = mpw::drag_step(100, 75, 104, 72, 400, 300, 0.0, k100x75);
  EXPECT_EQ(s.dx, 4);
  EXPECT_EQ(s.dy, -3);
  ASSERT_TRUE(s.both_inside());
  EXPECT_DOUBLE_EQ(*s.dx_g, 1.0);
  EXPECT_DOUBLE_EQ(*s.dy_g, 0.75);
  EXPECT_DOUBLE_EQ(*s.x_g, 25.5);
  EXPECT_DOUBLE_EQ(*s.y_g, 56.5);

  // From outside the margin box to inside: the pixel step stays, the image
  // step is undefined, the current point is known.
  s = mpw::drag_step(20, 300, 60, 300, 500, 600, 0.1, k512);
  EXPECT_EQ(s.dx, 40);
  EXPECT_FALSE(s.dx_g);
  EXPECT_FALSE(s.dy_g);
  ASSERT_TRUE(s.x_g);
  EXPECT_DOUBLE_EQ(*s.x_g, (60.0 / 500 - 0.1) / 0.8 * 512 - 0.5);

  // From inside to outside: neither the step nor the current point.
  s = mpw::drag_step(60, 300, 20, 300, 500, 600, 0.1, k512);
  EXPECT_FALSE(s.dx_g);
  EXPECT_FALSE(s.x_g);
  EXPECT_FALSE(s.y_g);
}

}  // namespace
