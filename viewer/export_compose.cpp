// The pixel arithmetic of the annotated export: the drawing layer over its
// base, then the badge canvas over that, in 32-bit floats, rounded to 8 bits.
//
// The exact float operations, their order and the rounding are part of the
// result (exports are compared byte for byte), so the SIMD path does lane by
// lane what the scalar pixel does (see layer_over_base_sse2.h; this file is
// built with -ffp-contract=off).
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/raster/raster.h"
#include "viewer/layer_over_base_sse2.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {

// One pixel: b has 3 channels, l and t have 4, o gets 3.
inline void compose_pixel(const uint8_t* b, const float* l, const uint8_t* t, uint8_t* o) {
  const float fa = l[3];
  const float ta = static_cast<float>(t[3]) / 255.0f;
  for (size_t c = 0; c < 3; ++c) {
    const float bc = static_cast<float>(b[c]) / 255.0f;
    float v = std::clamp(bc * (1.0f - fa) + l[c] * fa, 0.0f, 1.0f);
    const float tc = static_cast<float>(t[c]) / 255.0f;
    v = std::clamp(v * (1.0f - ta) + tc * ta, 0.0f, 1.0f);
    o[c] = static_cast<uint8_t>(v * 255.0f + 0.5f);
  }
}

#ifdef KORVEL_LAYER_SSE2

// Four pixels, one channel per register.
inline void compose_four(const uint8_t* b, const float* l, const uint8_t* t, uint8_t* o) {
  using namespace sse2;
  const __m128 one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  // Most of a drawing is unpainted (a layer of +0.0) under a clear canvas.
  // There each value is b / 255 × 1 + 0 × 0, which the rounding takes back
  // to b for every byte: the base is the picture.
  if (all_zero(_mm_or_si128(layer_bits(l), tv))) {
    std::memcpy(o, b, 12);
    return;
  }
  Four v = layer_over_base(b, l);

  // Where the canvas is clear (opacity and colour 0) its step leaves every
  // value as it is, so it is skipped for four clear pixels at once.
  if (!all_zero(tv)) {
    const __m128i m = _mm_set1_epi32(0xFF);
    const __m128 ta = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(tv, 24)), k255);
    const __m128 ita = _mm_sub_ps(one, ta);
    auto canvas = [&](__m128 x, int shift) {
      const __m128 tc = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(tv, shift), m)), k255);
      return clamp01(_mm_add_ps(_mm_mul_ps(x, ita), _mm_mul_ps(tc, ta)));
    };
    v.r = canvas(v.r, 0), v.g = canvas(v.g, 8), v.b = canvas(v.b, 16);
  }

  const __m128 half = _mm_set1_ps(0.5f);
  auto byte = [&](__m128 x) { return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, k255), half)); };
  store_rgb(o, byte(v.r), byte(v.g), byte(v.b));
}

#endif

constexpr size_t pixels_per_band = 128 * 1024;
constexpr size_t max_bands = 4;

// One row of W pixels of 3, 4, 4 and 3 channels.
void compose_row(const uint8_t* b, const float* l, const uint8_t* t, uint8_t* o, size_t W) {
  size_t x = 0;
#ifdef KORVEL_LAYER_SSE2
  for (; x + 4 <= W; x += 4) compose_four(b + 3 * x, l + 4 * x, t + 4 * x, o + 3 * x);
#endif
  for (; x < W; ++x) compose_pixel(b + 3 * x, l + 4 * x, t + 4 * x, o + 3 * x);
}

}  // namespace

namespace {

// The picture of base and layer (H × W, bottom row first) under the canvas
// rows that canvas_row(y) gives (ct bytes a pixel, top row first).
template <class CanvasRow>
xt::xtensor<uint8_t, 3> compose(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                CanvasRow&& canvas_row, size_t ct) {
  const size_t H = base.shape()[0], W = base.shape()[1];
  const size_t cb = base.shape()[2], cl = layer.shape()[2];
  auto out = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
  auto rows = [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const size_t src = H - 1 - y;  // base and layer are stored bottom row first
      const uint8_t* b = base.data() + src * W * cb;
      const float* l = layer.data() + src * W * cl;
      const uint8_t* t = canvas_row(y);
      uint8_t* o = out.data() + y * W * 3;
      if (cb == 3 && cl == 4 && ct == 4) {
        compose_row(b, l, t, o, W);
      } else {
        for (size_t x = 0; x < W; ++x) compose_pixel(b + cb * x, l + cl * x, t + ct * x, o + 3 * x);
      }
    }
  };
  // A large picture is more than one core can read in time (the layer alone
  // is 16 bytes a pixel): bands of rows go to a few threads.
  const size_t bands = std::clamp<size_t>(H * W / pixels_per_band, 1,
                                          std::min<size_t>(max_bands, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::thread> workers;
  size_t started = 1;  // band 0 is this thread's
  for (; started < bands; ++started) {
    try {
      workers.emplace_back(rows, H * started / bands, H * (started + 1) / bands);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest is done here
    }
  }
  rows(0, H / bands);
  rows(H * started / bands, H);
  for (auto& w : workers) w.join();
  return out;
}

void check_sizes(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer, size_t canvas_h,
                 size_t canvas_w, size_t ct) {
  const size_t H = base.shape()[0], W = base.shape()[1];
  if (layer.shape()[0] != H || layer.shape()[1] != W || layer.shape()[2] < 4 || base.shape()[2] < 3 ||
      canvas_h != H || canvas_w != W || ct < 4)
    throw std::invalid_argument("export: base, layer and text canvas differ in size");
}

}  // namespace

xt::xtensor<uint8_t, 3> compose_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                       const xt::xtensor<uint8_t, 3>& text_rgba) {
  const size_t W = base.shape()[1], ct = text_rgba.shape()[2];
  check_sizes(base, layer, text_rgba.shape()[0], text_rgba.shape()[1], ct);
  return compose(base, layer, [&](size_t y) { return text_rgba.data() + y * W * ct; }, ct);
}

xt::xtensor<uint8_t, 3> compose_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                       const raster::RgbaCanvas& text_img) {
  check_sizes(base, layer, static_cast<size_t>(text_img.height()), static_cast<size_t>(text_img.width()), 4);
  if (text_img.fill() != raster::RGBA{0, 0, 0, 0}) return compose_export(base, layer, text_img.pixels());
  // Rows nothing was drawn on are clear: they share one clear row.
  const std::vector<uint8_t> clear(static_cast<size_t>(text_img.width()) * 4, 0);
  return compose(
      base, layer,
      [&](size_t y) {
        const uint8_t* row = text_img.drawn_row(static_cast<int>(y));
        return row ? row : clear.data();
      },
      4);
}

}  // namespace viewer
