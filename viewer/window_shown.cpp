#include "viewer/window_shown.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace viewer {

namespace {

// The range in element order, first element first, as flip_to_shown finds
// it: a NaN at the start stays the range, a NaN later is passed over.
void ordered_range(const float* p, size_t n, double& lo, double& hi) {
  float mn = p[0], mx = p[0];
  for (size_t i = 1; i < n; ++i) {
    mn = p[i] < mn ? p[i] : mn;
    mx = p[i] > mx ? p[i] : mx;
  }
  lo = mn;
  hi = mx;
}

// One row: clipped into dst, with the running minimum and maximum. The SSE2
// max(lo, v) and min(hi, v) return v when v is NaN, as the scalar rule does;
// with a NaN anywhere the lane-wise range is not the ordered one, so the
// caller then finds the range again in order.
void clip_row(const float* __restrict src, float* __restrict dst, size_t n, float lo, float hi, float& mn, float& mx,
              bool& nan) {
  size_t c = 0;
#ifdef __SSE2__
  if (n >= 4) {
    const __m128 lo4 = _mm_set1_ps(lo), hi4 = _mm_set1_ps(hi);
    __m128 mn4 = _mm_set1_ps(mn), mx4 = _mm_set1_ps(mx), bad = _mm_setzero_ps();
    for (; c + 4 <= n; c += 4) {
      __m128 v = _mm_loadu_ps(src + c);
      v = _mm_min_ps(hi4, _mm_max_ps(lo4, v));
      _mm_storeu_ps(dst + c, v);
      mn4 = _mm_min_ps(v, mn4);
      mx4 = _mm_max_ps(v, mx4);
      bad = _mm_or_ps(bad, _mm_cmpunord_ps(v, v));
    }
    alignas(16) float m[4], x[4];
    _mm_store_ps(m, mn4);
    _mm_store_ps(x, mx4);
    for (int k = 0; k < 4; ++k) {
      mn = m[k] < mn ? m[k] : mn;
      mx = x[k] > mx ? x[k] : mx;
    }
    nan = nan || _mm_movemask_ps(bad) != 0;
  }
#endif
  for (; c < n; ++c) {
    float v = src[c];
    v = v < lo ? lo : v;
    v = hi < v ? hi : v;
    dst[c] = v;
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
    nan = nan || v != v;
  }
}

}  // namespace

Shown window_to_shown(const arr::Image& img, double WL, double WW) {
  const size_t rows = img.rows(), cols = img.cols(), n = rows * cols;
  const double half = std::floor(WW / 2.0);
  const float lo = static_cast<float>(WL - half), hi = static_cast<float>(WL + half);
  auto buf = std::make_shared<arr::Buffer>(n * sizeof(float));
  Shown s;
  if (n == 0) {
    s.image = arr::Image(rows, cols, arr::DType::f32, std::move(buf));
    return s;
  }
  float* out = reinterpret_cast<float*>(buf->data());
  float mn = 0, mx = 0;
  bool nan = false;
  std::vector<float> as_float;
  img.visit([&](const auto* p) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
    // Start the range from the first element the result holds.
    {
      float v = static_cast<float>(p[(rows - 1) * cols]);
      v = v < lo ? lo : v;
      v = hi < v ? hi : v;
      mn = mx = v;
    }
    if constexpr (!std::is_same_v<T, float>) as_float.resize(cols);
    for (size_t r = 0; r < rows; ++r) {
      const T* src = p + (rows - 1 - r) * cols;
      const float* row;
      if constexpr (std::is_same_v<T, float>) {
        row = src;
      } else {
        for (size_t c = 0; c < cols; ++c) as_float[c] = static_cast<float>(src[c]);
        row = as_float.data();
      }
      clip_row(row, out + r * cols, cols, lo, hi, mn, mx, nan);
    }
  });
  if (nan) {
    ordered_range(out, n, s.lo, s.hi);
  } else {
    s.lo = mn;
    s.hi = mx;
  }
  s.image = arr::Image(rows, cols, arr::DType::f32, std::move(buf));
  return s;
}

}  // namespace viewer
