/*
 * Prepares slices for display and turns pointer and wheel movement into new window settings and
 * slice numbers. A slice on its way to the screen goes through flip_to_shown, which reverses the
 * rows and records the range of the result, and drawing_base can then map such data to grey
 * through min_max. render_pseudo_window takes the unflipped slice and leaves its row order alone.
 * The stepping functions work on plain numbers and clamp their results, so the caller keeps the
 * current state.
 */
#include "viewer/display_arith.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace viewer {

// Rows are moved as raw bytes, so one loop serves every element type. An empty image comes back as
// it is, without a new buffer.
arr::Image flip_vertical(const arr::Image& img) {
  if (img.empty()) return img;
  const size_t row_bytes = img.cols() * arr::dtype_size(img.dtype());
  auto buf = std::make_shared<arr::Buffer>(img.rows() * row_bytes);
  const std::byte* src = img.bytes();
  std::byte* dst = buf->data();
  for (size_t r = 0, n = img.rows(); r < n; ++r)
    std::memcpy(dst + r * row_bytes, src + (n - 1 - r) * row_bytes, row_bytes);
  return arr::Image(img.rows(), img.cols(), img.dtype(), std::move(buf));
}

xt::xtensor<float, 2> flip_vertical(const xt::xtensor<float, 2>& img) {
  auto out = xt::xtensor<float, 2>::from_shape(img.shape());
  const size_t rows = img.shape()[0], cols = img.shape()[1];
  for (size_t r = 0; r < rows; ++r)
    std::memcpy(out.data() + r * cols, img.data() + (rows - 1 - r) * cols, cols * sizeof(float));
  return out;
}

namespace {

template <class T>
void range_of(const T* p, size_t n, double& lo, double& hi) {
  // Must come before the loop setup, which reads p[0].
  if (n == 0) {
    lo = hi = 0.0;
    return;
  }
  T mn = p[0], mx = p[0];
  for (size_t i = 1; i < n; ++i) {
    mn = p[i] < mn ? p[i] : mn;
    mx = p[i] > mx ? p[i] : mx;
  }
  lo = static_cast<double>(mn);
  hi = static_cast<double>(mx);
}

}  // namespace

std::pair<double, double> min_max(const arr::Image& img) {
  double lo = 0, hi = 0;
  if (img.size() == 0) return {lo, hi};
  img.visit([&](const auto* p) { range_of(p, img.size(), lo, hi); });
  return {lo, hi};
}

Shown flip_to_shown(const xt::xtensor<float, 2>& img) {
  const size_t rows = img.shape()[0], cols = img.shape()[1];
  auto buf = std::make_shared<arr::Buffer>(rows * cols * sizeof(float));
  float* dst = reinterpret_cast<float*>(buf->data());
  for (size_t r = 0; r < rows; ++r)
    std::memcpy(dst + r * cols, img.data() + (rows - 1 - r) * cols, cols * sizeof(float));
  Shown s;
  range_of(dst, rows * cols, s.lo, s.hi);
  s.image = arr::Image(rows, cols, arr::DType::f32, std::move(buf));
  return s;
}

Shown flip_to_shown(const arr::Image& img) {
  Shown s;
  s.image = flip_vertical(img);
  std::tie(s.lo, s.hi) = min_max(s.image);
  return s;
}

// A level of 0.5 moved by 30 pixels becomes 0.8, by 70 pixels it stops at 1.0. The lower bound of
// 0.05 keeps the window from closing to nothing.
PseudoWindow step_pseudo_window(PseudoWindow w, double c_v_WL, double c_v_WW) {
  double WL = w.WL + c_v_WL * pseudo_step;
  double WW = w.WW + c_v_WW * pseudo_step;
  WL = std::max(0.0, std::min(1.0, WL));
  WW = std::max(0.05, std::min(2.0, WW));
  return {WL, WW};
}

// Both stages work in the output buffer. With a slice of 0 … 200 and a window of level 0.5, width
// 0.5, the value 100 becomes 0.5 and then (0.5 − 0.25) / 0.5 = 0.5, while 40 becomes 0.2, is
// clipped to 0.25 and ends at 0.
xt::xtensor<float, 2> render_pseudo_window(const arr::Image& img, PseudoWindow w) {
  auto out = xt::xtensor<float, 2>::from_shape({img.rows(), img.cols()});
  const size_t n = img.size();
  if (n == 0) return out;
  float* o = out.data();
  img.visit([&](const auto* p) {
    for (size_t i = 0; i < n; ++i) o[i] = static_cast<float>(p[i]);
  });
  auto [lo_it, hi_it] = std::minmax_element(o, o + n);
  const float min_v = *lo_it, max_v = *hi_it;
  if (max_v > min_v) {
    const float range = max_v - min_v;
    for (size_t i = 0; i < n; ++i) o[i] = (o[i] - min_v) / range;
  } else {
    std::fill(o, o + n, 0.0f);
  }
  const double low = w.WL - w.WW / 2.0, high = w.WL + w.WW / 2.0;
  const float flow = static_cast<float>(low), fhigh = static_cast<float>(high);
  // The small addend keeps the divisor above zero even for a width of 0.
  const float denom = static_cast<float>((high - low) + 1e-08);
  for (size_t i = 0; i < n; ++i) {
    float v = std::min(std::max(o[i], flow), fhigh);
    o[i] = (v - flow) / denom;
  }
  return out;
}

xt::xtensor<uint8_t, 3> drawing_base(const arr::Image& shown) {
  const size_t H = shown.rows(), W = shown.cols(), n = shown.size();
  auto out = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
  uint8_t* o = out.data();
  if (n == 0) return out;
  auto put = [&](size_t i, uint8_t g) { o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = g; };
  if (shown.dtype() == arr::DType::u8) {
    const uint8_t* p = shown.data<uint8_t>();
    for (size_t i = 0; i < n; ++i) put(i, p[i]);
    return out;
  }
  auto [vmin, vmax] = min_max(shown);
  // The floor under the range avoids a division by zero: a flat image comes out black, since each
  // element equals vmin.
  const double scale = 255.0 / std::max(vmax - vmin, 1e-06);
  shown.visit([&](const auto* p) {
    for (size_t i = 0; i < n; ++i) {
      double v = (static_cast<double>(p[i]) - vmin) * scale;
      v = std::min(std::max(v, 0.0), 255.0);
      put(i, static_cast<uint8_t>(v));
    }
  });
  return out;
}

// 120 gives −1, −240 gives 2, and 60 gives 0 because −0.5 is truncated.
int wheel_step(int delta) {
  return static_cast<int>(std::trunc(static_cast<double>(delta) / 120.0 * -1.0));
}

// The sign of delta decides which end can be passed, so one bound is tested per direction. With n
// = 10 and s = 9, a delta of −120 asks for 10 and gets 9. n must be at least 1.
int slice_after_wheel(int s, int n, int delta) {
  const int step = wheel_step(delta);
  if (delta < 0) return s + step < n ? s + step : n - 1;
  if (delta > 0) return s + step > 0 ? s + step : 0;
  return s;
}

int slice_after_drag(int s, int n, int dy) {
  if (dy > 0) return s + dy < n ? s + dy : n - 1;
  if (dy < 0) return s + dy > 0 ? s + dy : 0;
  return s;
}

}  // namespace viewer
