// The blend is compared byte for byte with the scalar arithmetic (this file
// is built with -ffp-contract=off); the SIMD path is layer_over_base_sse2.h's.
#include "viewer/layer_blend.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "viewer/layer_over_base_sse2.h"

namespace viewer {

namespace {

// One pixel: b has 3 channels, l has 4, o gets 3.
inline void blend_pixel(const uint8_t* b, const float* l, uint8_t* o) {
  const float a = l[3];
  for (size_t k = 0; k < 3; ++k) {
    const float rgb_bg = static_cast<float>(b[k]) / 255.0f;
    const float value = std::clamp(rgb_bg * (1.0f - a) + l[k] * a, 0.0f, 1.0f);
    o[k] = static_cast<uint8_t>(value * 255.0f);
  }
}

// n pixels in a row.
void blend_row(const uint8_t* b, const float* l, uint8_t* o, size_t n) {
  size_t x = 0;
#ifdef KORVEL_LAYER_SSE2
  using namespace sse2;
  const __m128 k255 = _mm_set1_ps(255.0f);
  auto byte = [&](__m128 v) { return _mm_cvttps_epi32(_mm_mul_ps(v, k255)); };
  for (; x + 4 <= n; x += 4) {
    // Unpainted (+0.0 throughout): b / 255 × 1 + 0 × 0, which the
    // truncation takes back to b for every byte.
    if (all_zero(layer_bits(l + 4 * x))) {
      std::memcpy(o + 3 * x, b + 3 * x, 12);
      continue;
    }
    const Four v = layer_over_base(b + 3 * x, l + 4 * x);
    store_rgb(o + 3 * x, byte(v.r), byte(v.g), byte(v.b));
  }
#endif
  for (; x < n; ++x) blend_pixel(b + 3 * x, l + 4 * x, o + 3 * x);
}

// The range of n bytes (n > 0).
ValueRange range_of(const uint8_t* p, size_t n) {
  uint8_t lo = 255, hi = 0;
  size_t i = 0;
#ifdef KORVEL_LAYER_SSE2
  if (n >= 16) {
    __m128i mn = _mm_set1_epi8(static_cast<char>(0xFF)), mx = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      mn = _mm_min_epu8(mn, v);
      mx = _mm_max_epu8(mx, v);
    }
    alignas(16) uint8_t lows[16], highs[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), mn);
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), mx);
    lo = *std::min_element(lows, lows + 16);
    hi = *std::max_element(highs, highs + 16);
  }
#endif
  for (; i < n; ++i) {
    lo = std::min(lo, p[i]);
    hi = std::max(hi, p[i]);
  }
  return {lo, hi};
}

ValueRange joined(ValueRange a, ValueRange b) { return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; }

void check_pair(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer) {
  if (base.shape()[2] != 3 || layer.shape()[2] != 4 || layer.shape()[0] != base.shape()[0] ||
      layer.shape()[1] != base.shape()[1])
    throw std::invalid_argument("blend_layer: base and layer differ in size");
}

}  // namespace

void PixelRect::unite(const PixelRect& o) {
  if (o.empty()) return;
  if (empty()) {
    *this = o;
    return;
  }
  x0 = std::min(x0, o.x0);
  y0 = std::min(y0, o.y0);
  x1 = std::max(x1, o.x1);
  y1 = std::max(y1, o.y1);
}

xt::xtensor<uint8_t, 3> blend_layer(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer) {
  check_pair(base, layer);
  xt::xtensor<uint8_t, 3> out = xt::xtensor<uint8_t, 3>::from_shape(base.shape());
  // The rows follow each other in memory: one run of H × W pixels.
  blend_row(base.data(), layer.data(), out.data(), base.shape()[0] * base.shape()[1]);
  return out;
}

ValueRange value_range(const xt::xtensor<uint8_t, 3>& picture) {
  if (picture.size() == 0) return {0, 0};
  return range_of(picture.data(), picture.size());
}

RangeChange blend_layer_into(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                             xt::xtensor<uint8_t, 3>& out, const PixelRect& rect) {
  check_pair(base, layer);
  const size_t H = base.shape()[0], W = base.shape()[1];
  if (out.shape() != base.shape()) throw std::invalid_argument("blend_layer_into: the picture differs in size");
  if (rect.empty() || rect.x1 > W || rect.y1 > H) throw std::invalid_argument("blend_layer_into: no part of the picture");
  const size_t n = rect.x1 - rect.x0;
  RangeChange change{{255, 0}, {255, 0}};
  for (size_t y = rect.y0; y < rect.y1; ++y) {
    const size_t first = y * W + rect.x0;
    uint8_t* o = out.data() + 3 * first;
    change.before = joined(change.before, range_of(o, 3 * n));
    blend_row(base.data() + 3 * first, layer.data() + 4 * first, o, n);
    change.after = joined(change.after, range_of(o, 3 * n));
  }
  return change;
}

std::optional<ValueRange> range_after_change(ValueRange whole, RangeChange part) {
  // The old minimum outside the part, or a new one in it at or below it,
  // leaves the smallest byte known; likewise the largest.
  const bool lo_known = part.before.lo > whole.lo || part.after.lo <= whole.lo;
  const bool hi_known = part.before.hi < whole.hi || part.after.hi >= whole.hi;
  if (!lo_known || !hi_known) return std::nullopt;
  return joined(whole, part.after);
}

}  // namespace viewer
