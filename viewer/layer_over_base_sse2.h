// Four pixels of a drawing layer laid over its base with SSE2, the step that
// the drawing mode's picture and the annotated export share: per channel
// clamp(b / 255 × (1 − a) + c × a, 0, 1) in 32-bit floats, b the base byte,
// c and a the layer's colour and opacity.
//
// Both pictures are compared byte for byte with the scalar arithmetic, so
// each lane does exactly what the scalar pixel does: a true division by 255
// (a multiplication by 1/255 rounds differently for half of the byte
// values), no fused multiply-add (files using this are built with
// -ffp-contract=off), and the clamp in the operand order that keeps
// std::clamp's answer. Any thread.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__)
#define KORVEL_LAYER_SSE2 1
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace viewer::sse2 {

// std::clamp(v, 0, 1) per lane: max(0, v) is v < 0 ? 0 : v and min(1, v) is
// 1 < v ? 1 : v, exactly as std::clamp answers (NaN and −0 included).
inline __m128 clamp01(__m128 v) { return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v)); }

// The bits of four layer pixels (16 floats at l) or-ed together: zero exactly
// when all of them are +0.0, a layer without paint there.
inline __m128i layer_bits(const float* l) {
  const __m128i a = _mm_castps_si128(_mm_loadu_ps(l)), b = _mm_castps_si128(_mm_loadu_ps(l + 4));
  const __m128i c = _mm_castps_si128(_mm_loadu_ps(l + 8)), d = _mm_castps_si128(_mm_loadu_ps(l + 12));
  return _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
}

inline bool all_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

// Channel values 0 … 1 of four pixels, one channel per register.
struct Four {
  __m128 r, g, b;
};

// Four pixels of the base (12 bytes at b, RGB) under four of the layer (16
// floats at l, RGBA).
inline Four layer_over_base(const uint8_t* b, const float* l) {
  const __m128 one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  const __m128i zero = _mm_setzero_si128();
  __m128 lr = _mm_loadu_ps(l), lg = _mm_loadu_ps(l + 4), lb = _mm_loadu_ps(l + 8), fa = _mm_loadu_ps(l + 12);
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
  return {paint(qr, lr), paint(qg, lg), paint(qb, lb)};
}

// Writes four RGB pixels (12 bytes at o) from byte values 0 … 255, one
// channel per register.
inline void store_rgb(uint8_t* o, __m128i r, __m128i g, __m128i b) {
  const __m128i px = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi32(g, 8), _mm_slli_epi32(b, 16)));
  // 0x00BBGGRR per lane; two lanes at a time lose their top bytes.
  const auto q0 = static_cast<uint64_t>(_mm_cvtsi128_si64(px));
  const auto q1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(px, px)));
  const uint64_t w0 = (q0 & 0xFFFFFF) | ((q0 >> 32) << 24), w1 = (q1 & 0xFFFFFF) | ((q1 >> 32) << 24);
  std::memcpy(o, &w0, 6);
  std::memcpy(o + 6, &w1, 6);
}

}  // namespace viewer::sse2

#endif
