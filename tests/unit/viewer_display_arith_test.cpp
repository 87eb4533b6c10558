// Display arithmetic of the image windows: flip, pseudo window, drawing base,
// slice stepping.
#include <gtest/gtest.h>

#include "viewer/display_arith.h"

namespace {

using viewer::PseudoWindow;

// Builds a test picture from nested braces. The first row sets the width, so there must be at
// least one row and all rows must be equally long. Values are stored row by row, in the order
// written.
template <class T>
arr::Image image(std::initializer_list<std::initializer_list<T>> rows) {
  xt::xtensor<T, 2> a = xt::xtensor<T, 2>::from_shape({rows.size(), rows.begin()->size()});
  size_t i = 0;
  for (auto& r : rows)
    for (T v : r) a.data()[i++] = v;
  return arr::Image::from(a);
}

// The grey level (0 … 1) a pixel shows under colour limits at the data's own
// minimum and maximum.
std::vector<double> shown_grey(const arr::Image& img) {
  auto [lo, hi] = viewer::min_max(img);
  std::vector<double> g;
  img.visit([&](const auto* p) {
    // A flat picture has hi equal to lo and is given grey 0 instead of a division by zero.
    for (size_t i = 0; i < img.size(); ++i) g.push_back(hi > lo ? (double(p[i]) - lo) / (hi - lo) : 0.0);
  });
  return g;
}

TEST(Flip, ReversesRowsAndKeepsTheType) {
  auto img = image<int16_t>({{1, 2}, {3, 4}, {5, 6}});
  auto f = viewer::flip_vertical(img);
  ASSERT_EQ(f.dtype(), arr::DType::i16);
  // The order of the rows is reversed while the values inside a row stay put: 5, 6 comes first,
  // not 6, 5.
  EXPECT_EQ(std::vector<int16_t>(f.data<int16_t>(), f.data<int16_t>() + 6), (std::vector<int16_t>{5, 6, 3, 4, 1, 2}));
  xt::xtensor<float, 2> x = {{1, 2}, {3, 4}};
  EXPECT_EQ(viewer::flip_vertical(x), (xt::xtensor<float, 2>{{3, 4}, {1, 2}}));
}

// A step of 10 adds 0.10 and one of -4 takes off 0.04. The level stays within 0 to 1 and the width
// within 0.05 to 2, so 0.5 plus 3.00 ends at 1. The width's lower limit keeps it from reaching
// zero.
TEST(PseudoWindow, StepsAreHundredthsAndClamped) {
  struct Case {
    PseudoWindow from;
    double dWL, dWW;
    PseudoWindow to;
  } cases[] = {
      {{0.5, 1.0}, 300, 0, {1.0, 1.0}},
      {{0.5, 1.0}, -300, 0, {0.0, 1.0}},
      {{0.5, 1.0}, 0, -300, {0.5, 0.05}},
      {{0.5, 1.0}, 0, 300, {0.5, 2.0}},
      {{0.5, 1.0}, 10, -4, {0.6, 0.96}},
      {{0.3, 0.7}, 0, 0, {0.3, 0.7}},
  };
  for (const auto& c : cases) {
    auto w = viewer::step_pseudo_window(c.from, c.dWL, c.dWW);
    EXPECT_NEAR(w.WL, c.to.WL, 1e-12) << c.dWL << " " << c.dWW;
    EXPECT_NEAR(w.WW, c.to.WW, 1e-12) << c.dWL << " " << c.dWW;
  }
}

TEST(PseudoWindow, LoadValuesShowTheMinMaxPicture) {
  auto img = image<uint16_t>({{100, 4095, 0}, {2048, 7, 300}});
  auto want = shown_grey(img);
  // Level 0.5 with any width from 1 to 2 gives the same picture, since the
  // colour limits follow the rendered values.
  for (double ww : {1.0, 1.5, 2.0}) {
    auto out = viewer::render_pseudo_window(img, {0.5, ww});
    auto got = shown_grey(arr::Image::from(out));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "width " << ww << " px " << i;
  }
}

TEST(PseudoWindow, NarrowWindowSaturatesAndFlatSliceIsZero) {
  auto img = image<float>({{0, 25, 50, 75, 100}});
  // The value 25 is 0.25 of the range and lands on 0, 50 gives (0.5 - 0.25) / 0.5 = 0.5, and 75
  // already reaches 1.
  auto out = viewer::render_pseudo_window(img, {0.5, 0.5});  // keeps 0.25 … 0.75
  const float want[] = {0, 0, 0.5f, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(out.data()[i], want[i], 1e-6);

  auto flat = viewer::render_pseudo_window(image<int16_t>({{9, 9}, {9, 9}}), {0.5, 1.0});
  for (float v : flat) EXPECT_EQ(v, 0.0f);  // no division by a zero range
  auto [lo, hi] = viewer::min_max(arr::Image::from(flat));
  EXPECT_EQ(lo, hi);
}

TEST(DrawingBase, EightBitCopiedOtherTypesStretched) {
  // Eight-bit values are repeated in three channels without stretching, so 3 and 200 do not become
  // 0 and 255.
  auto u8 = viewer::drawing_base(image<uint8_t>({{3, 200}}));
  EXPECT_EQ(u8, (xt::xtensor<uint8_t, 3>{{{3, 3, 3}, {200, 200, 200}}}));

  auto f = viewer::drawing_base(image<float>({{10, 137.5f, 265}}));  // range 255: scale 1, 127.5 truncates
  EXPECT_EQ(f, (xt::xtensor<uint8_t, 3>{{{0, 0, 0}, {127, 127, 127}, {255, 255, 255}}}));

  auto flat = viewer::drawing_base(image<int16_t>({{500, 500}}));
  EXPECT_EQ(flat, (xt::xtensor<uint8_t, 3>{{{0, 0, 0}, {0, 0, 0}}}));
}

// A full notch is 120, and a negative delta moves forward. Partial notches are cut towards zero,
// so -119 does nothing and -250 gives 2 steps. The result is held in 0 to n - 1: from slice 8 of
// 10, -360 would reach 11 and stops at 9.
TEST(SliceStep, Wheel) {
  struct Case {
    int s, n, delta, want;
  } cases[] = {
      {3, 10, -120, 4}, {3, 10, 120, 2},  {0, 10, 120, 0},  {9, 10, -120, 9},
      {3, 10, -240, 5}, {3, 10, -60, 3},  {3, 10, 60, 3},   {8, 10, -360, 9},
      {1, 10, 480, 0},  {3, 10, -119, 3}, {3, 10, 0, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::slice_after_wheel(c.s, c.n, c.delta), c.want) << c.s << " " << c.delta;
  EXPECT_EQ(viewer::wheel_step(-120), 1);
  EXPECT_EQ(viewer::wheel_step(120), -1);
  EXPECT_EQ(viewer::wheel_step(-60), 0);
  EXPECT_EQ(viewer::wheel_step(-250), 2);
}

// Each unit of dy moves one slice, downwards being positive. From 5, a drag of 7 would give 12 and
// stops at 9; with a single slice the result stays 0.
TEST(SliceStep, LeftDrag) {
  struct Case {
    int s, n, dy, want;
  } cases[] = {{5, 10, 7, 9}, {1, 10, -3, 0}, {5, 10, 0, 5}, {5, 10, 1, 6}, {5, 10, -1, 4}, {0, 1, 5, 0}};
  for (const auto& c : cases) EXPECT_EQ(viewer::slice_after_drag(c.s, c.n, c.dy), c.want) << c.s << " " << c.dy;
}

}  // namespace
