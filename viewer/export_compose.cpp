// The pixel arithmetic of the annotated export: the drawing layer over its
// base, then the badge canvas over that, in 32-bit floats, rounded to 8 bits.
#include <algorithm>
#include <stdexcept>

#include "viewer/viewer.h"

namespace viewer {

xt::xtensor<uint8_t, 3> compose_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                       const xt::xtensor<uint8_t, 3>& text_rgba) {
  const size_t H = base.shape()[0], W = base.shape()[1];
  if (layer.shape()[0] != H || layer.shape()[1] != W || layer.shape()[2] < 4 || base.shape()[2] < 3 ||
      text_rgba.shape()[0] != H || text_rgba.shape()[1] != W || text_rgba.shape()[2] < 4)
    throw std::invalid_argument("export: base, layer and text canvas differ in size");
  auto out = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
  for (size_t y = 0; y < H; ++y) {
    const size_t src = H - 1 - y;  // base and layer are stored bottom row first
    for (size_t x = 0; x < W; ++x) {
      const float fa = layer(src, x, 3);
      const float ta = static_cast<float>(text_rgba(y, x, 3)) / 255.0f;
      for (size_t c = 0; c < 3; ++c) {
        const float b = static_cast<float>(base(src, x, c)) / 255.0f;
        float v = std::clamp(b * (1.0f - fa) + layer(src, x, c) * fa, 0.0f, 1.0f);
        const float tc = static_cast<float>(text_rgba(y, x, c)) / 255.0f;
        v = std::clamp(v * (1.0f - ta) + tc * ta, 0.0f, 1.0f);
        out(y, x, c) = static_cast<uint8_t>(v * 255.0f + 0.5f);
      }
    }
  }
  return out;
}

}  // namespace viewer
