// The drawing layer laid over its base as the drawing mode shows it, for the
// whole picture or for the part a stroke step changed, and the value range
// of the picture, which is its colour limits. Pure arithmetic; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <xtensor/xtensor.hpp>

namespace viewer {

// Layer pixels, columns x0 … x1 − 1 by rows y0 … y1 − 1.
struct PixelRect {
  size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  // Grows to the smallest rectangle holding both.
  void unite(const PixelRect& o);
};

// The layer (H × W × 4 floats) laid over the base (H × W × 3 bytes): per pixel
// and channel clamp(b / 255 × (1 − a) + c × a, 0, 1) × 255 in float32,
// truncated to 8 bits. A pixel without paint shows its base byte.
xt::xtensor<uint8_t, 3> blend_layer(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer);

// The smallest and the largest byte of a picture; (0, 0) for an empty one.
struct ValueRange {
  uint8_t lo = 0, hi = 0;
  bool operator==(const ValueRange&) const = default;
};
ValueRange value_range(const xt::xtensor<uint8_t, 3>& picture);

// The value ranges of the bytes of a part of a picture before and after it
// was changed.
struct RangeChange {
  ValueRange before, after;
};

// blend_layer for the pixels of rect only (not empty, inside the base),
// written into out, a picture of the base's size that holds the blend
// elsewhere; returns how the range of out's bytes in rect changed.
RangeChange blend_layer_into(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                             xt::xtensor<uint8_t, 3>& out, const PixelRect& rect);

// The range of a whole picture after a part of it changed, from its range
// before and the part's change; none when these cannot tell (an extreme of
// the picture lay in the part and the part no longer reaches it), and only
// the whole picture can.
std::optional<ValueRange> range_after_change(ValueRange whole, RangeChange part);

}  // namespace viewer
