// The pixel arithmetic of the annotated export: the drawing layer over its
// base, then the badge canvas over that, in 32-bit floats, rounded to 8 bits.
//
// The exact float operations, their order and the rounding are part of the
// result (exports are compared byte for byte), so the SIMD path does lane by
// lane what the scalar pixel does: the same divisions by 255 (a multiplication
// by 1/255 rounds differently for half of the byte values), no fused
// multiply-add (this file is built with -ffp-contract=off), and the clamps in
// the operand order that keeps std::clamp's answer.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#define KORVEL_EXPORT_SSE2 1
#include <emmintrin.h>
#endif

#include "platform/raster/raster.h"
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

#ifdef KORVEL_EXPORT_SSE2

// std::clamp(v, 0, 1) per lane: max(0, v) is v < 0 ? 0 : v and min(1, v) is
// 1 < v ? 1 : v, exactly as std::clamp answers (NaN and −0 included).
inline __m128 clamp01(__m128 v) { return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v)); }

// Four pixels, one channel per register.
inline void compose_four(const uint8_t* b, const float* l, const uint8_t* t, uint8_t* o) {
  const __m128 one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  const __m128i zero = _mm_setzero_si128();

  __m128 lr = _mm_loadu_ps(l), lg = _mm_loadu_ps(l + 4), lb = _mm_loadu_ps(l + 8), fa = _mm_loadu_ps(l + 12);
  const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  // Most of a drawing is unpainted (a layer of +0.0) under a clear canvas.
  // There each value is b / 255 × 1 + 0 × 0, which the rounding takes back
  // to b for every byte: the base is the picture.
  const __m128i paint_or_canvas =
      _mm_or_si128(_mm_or_si128(_mm_castps_si128(lr), _mm_castps_si128(lg)),
                   _mm_or_si128(_mm_or_si128(_mm_castps_si128(lb), _mm_castps_si128(fa)), tv));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(paint_or_canvas, zero)) == 0xFFFF) {
    std::memcpy(o, b, 12);
    return;
  }
  _MM_TRANSPOSE4_PS(lr, lg, lb, fa);

  // The base's 12 bytes R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3, read
  // straight from memory (a copy through the stack stalls the wide load).
  int32_t tail;
  std::memcpy(&tail, b + 8, 4);
  const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), _mm_cvtsi32_si128(tail));
  const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
  const __m128 f0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  const __m128 f1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  const __m128 f2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
  // f0 = R0 G0 B0 R1, f1 = G1 B1 R2 G2, f2 = B2 R3 G3 B3.
  const __m128 b0b1 = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(1, 1, 2, 2));  // B0 B0 B1 B1
  const __m128 r2r3 = _mm_shuffle_ps(f1, f2, _MM_SHUFFLE(1, 1, 2, 2));  // R2 R2 R3 R3
  const __m128 g0g1 = _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(0, 0, 1, 1));  // G0 G0 G1 G1
  const __m128 g2g3 = _mm_shuffle_ps(f1, f2, _MM_SHUFFLE(2, 2, 3, 3));  // G2 G2 G3 G3
  const __m128 br = _mm_shuffle_ps(f0, r2r3, _MM_SHUFFLE(2, 0, 3, 0));
  const __m128 bg = _mm_shuffle_ps(g0g1, g2g3, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 bb = _mm_shuffle_ps(b0b1, f2, _MM_SHUFFLE(3, 0, 2, 0));

  // A drawing base is grey: one division serves the three channels then.
  const __m128 qr = _mm_div_ps(br, k255);
  __m128 qg = qr, qb = qr;
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(br, bg), _mm_cmpeq_ps(br, bb))) != 0xF) {
    qg = _mm_div_ps(bg, k255);
    qb = _mm_div_ps(bb, k255);
  }
  const __m128 ifa = _mm_sub_ps(one, fa);
  auto paint = [&](__m128 q, __m128 lc) { return clamp01(_mm_add_ps(_mm_mul_ps(q, ifa), _mm_mul_ps(lc, fa))); };
  __m128 vr = paint(qr, lr), vg = paint(qg, lg), vb = paint(qb, lb);

  // Where the canvas is clear (opacity and colour 0) its step leaves every
  // value as it is, so it is skipped for four clear pixels at once.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(tv, zero)) != 0xFFFF) {
    const __m128i m = _mm_set1_epi32(0xFF);
    const __m128 ta = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(tv, 24)), k255);
    const __m128 ita = _mm_sub_ps(one, ta);
    auto canvas = [&](__m128 v, int shift) {
      const __m128 tc = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(tv, shift), m)), k255);
      return clamp01(_mm_add_ps(_mm_mul_ps(v, ita), _mm_mul_ps(tc, ta)));
    };
    vr = canvas(vr, 0), vg = canvas(vg, 8), vb = canvas(vb, 16);
  }

  const __m128 half = _mm_set1_ps(0.5f);
  auto byte = [&](__m128 v) { return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half)); };
  const __m128i px = _mm_or_si128(byte(vr), _mm_or_si128(_mm_slli_epi32(byte(vg), 8), _mm_slli_epi32(byte(vb), 16)));
  // 0x00BBGGRR per lane; two lanes at a time lose their top bytes.
  const auto q0 = static_cast<uint64_t>(_mm_cvtsi128_si64(px));
  const auto q1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(px, px)));
  const uint64_t w0 = (q0 & 0xFFFFFF) | ((q0 >> 32) << 24), w1 = (q1 & 0xFFFFFF) | ((q1 >> 32) << 24);
  std::memcpy(o, &w0, 6);
  std::memcpy(o + 6, &w1, 6);
}

#endif

constexpr size_t pixels_per_band = 128 * 1024;
constexpr size_t max_bands = 4;

// One row of W pixels of 3, 4, 4 and 3 channels.
void compose_row(const uint8_t* b, const float* l, const uint8_t* t, uint8_t* o, size_t W) {
  size_t x = 0;
#ifdef KORVEL_EXPORT_SSE2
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
