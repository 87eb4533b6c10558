// Zoom about the view centre and pan inside the full extent, on plain limits.
#include <gtest/gtest.h>

#include <cmath>

#include "mp_window_mod/view_math.h"

namespace {

using mpw::view_limits;

const mpw::extent k512{-0.5, 511.5, -0.5, 511.5};
const view_limits kWhole{{-0.5, 511.5}, {-0.5, 511.5}};

int steps_in_until_refused(double base_scale) {
  view_limits v = kWhole;
  for (int n = 0; n < 10000; ++n) {
    auto next = mpw::zoom_center_step(v, k512, 120, base_scale, 1000000.0);
    if (!next) return n;
    v = *next;
  }
  return -1;
}

TEST(WmViewMath, ZoomInStopsAtTheSmallestView) {
  EXPECT_EQ(steps_in_until_refused(1.05), 283);
  EXPECT_EQ(steps_in_until_refused(1.2), 75);
}

TEST(WmViewMath, ZoomStepNumbers) {
  // In: the centre stays, the size shrinks by the factor.
  auto v = mpw::zoom_center_step({{100, 200}, {100, 200}}, k512, 1, 1.05, 1e6);
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->x.first, 102.381, 1e-3);
  EXPECT_NEAR(v->x.second, 197.619, 1e-3);
  EXPECT_DOUBLE_EQ((v->x.first + v->x.second) / 2, 150.0);

  // Out at the left edge: that side stops at the edge, the other keeps its
  // new place (cut, not shifted): 102.5 wide, not 105.
  v = mpw::zoom_center_step({{-0.5, 99.5}, {-0.5, 99.5}}, k512, -120, 1.05, 1e6);
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->x.first, -0.5);
  EXPECT_DOUBLE_EQ(v->x.second, 102.0);

  // Out from the whole view: the extent again.
  v = mpw::zoom_center_step(kWhole, k512, -120, 1.05, 1e6);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, kWhole);
}

TEST(WmViewMath, OnlyTheSignOfDeltaCounts) {
  const view_limits start{{100, 200}, {100, 200}};
  const struct {
    double delta;
    bool in;
  } cases[] = {{120, true}, {1, true}, {0.001, true}, {-120, false}, {-1, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    auto v = mpw::zoom_center_step(start, k512, c.delta, 1.05, 1e6);
    ASSERT_TRUE(v);
    const double w = v->x.second - v->x.first;
    EXPECT_NEAR(w, c.in ? 100 / 1.05 : 105.0, 1e-9);
  }
}

TEST(WmViewMath, ZoomOnAnInvertedAxisIsRefused) {
  EXPECT_FALSE(mpw::zoom_center_step({{200, 100}, {100, 200}}, k512, 120, 1.05, 1e6));
}

struct pan_case {
  const char* what;
  view_limits view;
  mpw::extent full;
  double dx, dy, speed;
  view_limits expect;
};

TEST(WmViewMath, PanStaysInsideAndKeepsDirection) {
  const pan_case cases[] = {
      {"plain step", {{100, 200}, {100, 200}}, k512, 10, -5, 1.0, {{90, 190}, {105, 205}}},
      {"speed 2 moves twice as far", {{100, 200}, {100, 200}}, k512, 10, -5, 2.0, {{80, 180}, {110, 210}}},
      {"shifted back at the left edge", {{-0.5, 99.5}, {100, 200}}, k512, 10, 0, 1.0, {{-0.5, 99.5}, {100, 200}}},
      {"shifted back at the right edge", {{400, 500}, {100, 200}}, k512, -20, 0, 1.0, {{411.5, 511.5}, {100, 200}}},
      {"inverted x kept inverted", {{99.5, -0.5}, {100, 200}}, k512, -10, 0, 1.0, {{109.5, 9.5}, {100, 200}}},
      {"inverted y at the top edge", {{100, 200}, {511.5, 411.5}}, k512, 0, -10, 1.0, {{100, 200}, {511.5, 411.5}}},
      {"view wider than the extent", {{-10, 600}, {100, 200}}, k512, 3, 0, 1.0, {{-0.5, 511.5}, {100, 200}}},
      {"extent given descending is sorted", {{100, 200}, {100, 200}}, {511.5, -0.5, 511.5, -0.5}, 150, 0, 1.0,
       {{-0.5, 99.5}, {100, 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = mpw::pan_step(c.view, c.full, c.dx, c.dy, c.speed);
    EXPECT_DOUBLE_EQ(v.x.first, c.expect.x.first);
    EXPECT_DOUBLE_EQ(v.x.second, c.expect.x.second);
    EXPECT_DOUBLE_EQ(v.y.first, c.expect.y.first);
    EXPECT_DOUBLE_EQ(v.y.second, c.expect.y.second);
  }
}

TEST(WmViewMath, BuiltInDragPan) {
  // Inside: moves against the step.
  auto v = mpw::drag_pan_step({{100, 200}, {100, 200}}, k512, 5, -5);
  EXPECT_EQ(v, (view_limits{{95, 195}, {105, 205}}));
  // A view wider than the extent ends at the right edge and starts before the left.
  v = mpw::drag_pan_step({{-10, 600}, {100, 200}}, k512, 0, 0);
  EXPECT_DOUBLE_EQ(v.x.second, 511.5);
  EXPECT_DOUBLE_EQ(v.x.first, 511.5 - 610);
}

}  // namespace
