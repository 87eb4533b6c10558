// Arithmetic of what an image window shows, apart from any window: the
// vertical flip, the pseudo window of radiographs (level and width in units
// of the slice's own minimum-to-maximum range), the grey drawing base, and
// the stepping of slices and windows by pointer and wheel. Pure; any thread.
#pragma once

#include <cstdint>
#include <utility>

#include <xtensor/xtensor.hpp>

#include "platform/array/image.h"

namespace viewer {

// The rows in reverse order (row 0 of the result is the last row of the
// input), element type kept. Shown with origin lower, so the first DICOM
// row ends up at the top of the screen.
arr::Image flip_vertical(const arr::Image& img);
xt::xtensor<float, 2> flip_vertical(const xt::xtensor<float, 2>& img);
// Data ready for an image artist, with its own minimum and maximum (the
// colour limits of every shown slice).
struct Shown {
  arr::Image image;
  double lo = 0, hi = 0;
};
// The rows of img in reverse order as an image, its range found in the same
// pass (one copy per displayed frame instead of three).
Shown flip_to_shown(const xt::xtensor<float, 2>& img);
Shown flip_to_shown(const arr::Image& img);

// Smallest and largest element; (0, 0) for an empty image.
std::pair<double, double> min_max(const arr::Image& img);

// A pseudo window: level within 0 … 1, width within 0.05 … 2.
struct PseudoWindow {
  double WL, WW;
};
inline constexpr double pseudo_step = 0.01;  // per pixel of pointer movement
// The pseudo window moved by the pixel deltas and clamped.
PseudoWindow step_pseudo_window(PseudoWindow w, double c_v_WL, double c_v_WW);
// The slice normalised to 0 … 1 over its own range (zeros when flat),
// clipped to the pseudo window and stretched to 0 … 1. Not flipped.
xt::xtensor<float, 2> render_pseudo_window(const arr::Image& img, PseudoWindow w);

// The grey drawing base of shown data: 8-bit data copied, anything else
// mapped min … max to 0 … 255 (truncated); the grey repeated in 3 planes.
xt::xtensor<uint8_t, 3> drawing_base(const arr::Image& shown);

// The col after a wheel event over a folder row of n slices showing s: the
// step is int(delta / 120 × −1), truncated toward zero; clamped to 0 … n − 1.
int wheel_step(int delta);
int slice_after_wheel(int s, int n, int delta);
// The col after a left-button motion of dy pixels (down positive).
int slice_after_drag(int s, int n, int dy);

}  // namespace viewer
