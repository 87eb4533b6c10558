/*
 * Resamples a grey picture by letting pixman composite it through a scaling transform and a
 * filter. The pixels are copied into padded buffers, drawn from one pixman image to the other, and
 * copied back without the padding. The two vectors own the pixel memory and the images only point
 * into it, so the vectors have to outlive the images. Each failure path releases what was created
 * before it throws.
 */
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/raster/raster.h"

namespace raster {

namespace {

// a8 rows are padded to 4 bytes in pixman images.
int stride_of(size_t cols) { return static_cast<int>((cols + 3) / 4 * 4); }

}  // namespace

xt::xtensor<uint8_t, 2> lanczos_resize(const xt::xtensor<uint8_t, 2>& grey, size_t new_rows, size_t new_cols) {
  const size_t rows = grey.shape()[0], cols = grey.shape()[1];
  if (new_rows == rows && new_cols == cols) return grey;
  xt::xtensor<uint8_t, 2> out = xt::zeros<uint8_t>({new_rows, new_cols});
  // An empty side gives a zero-filled picture, and returning here keeps the scale divisions below
  // from dividing by zero.
  if (rows == 0 || cols == 0 || new_rows == 0 || new_cols == 0) return out;

  const int s_stride = stride_of(cols), d_stride = stride_of(new_cols);
  // Elements of uint32_t give the alignment pixman needs. Five columns by three rows make a stride
  // of 8, so 24 bytes or 6 words, plus one spare.
  std::vector<uint32_t> src(static_cast<size_t>(s_stride) * rows / 4 + 1), dst(static_cast<size_t>(d_stride) * new_rows / 4 + 1);
  auto* sb = reinterpret_cast<uint8_t*>(src.data());
  for (size_t r = 0; r < rows; ++r) std::copy_n(&grey(r, 0), cols, sb + r * s_stride);

  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8, static_cast<int>(cols), static_cast<int>(rows), src.data(), s_stride);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8, static_cast<int>(new_cols), static_cast<int>(new_rows), dst.data(), d_stride);
  if (!s || !d) {
    if (s) pixman_image_unref(s);
    if (d) pixman_image_unref(d);
    throw std::runtime_error("lanczos_resize: cannot create pixman images");
  }
  // Destination to source: the step between source samples per output pixel.
  const double sx = static_cast<double>(cols) / static_cast<double>(new_cols);
  const double sy = static_cast<double>(rows) / static_cast<double>(new_rows);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(s, &t);
  // Shrinking widens the Lanczos window by the factor (anti-aliasing);
  // enlarging interpolates with it at its own width.
  auto kernels = [](double scale, pixman_kernel_t& reconstruct, pixman_kernel_t& sample) {
    // Each axis chooses for itself. Going from 300 to 100 columns gives scale 3 and a window three
    // times as wide, while 100 to 200 gives 0.5 and returns 1.0, so the window never gets narrower
    // than the kernel.
    if (scale > 1.0) {
      reconstruct = PIXMAN_KERNEL_IMPULSE;
      sample = PIXMAN_KERNEL_LANCZOS3;
      return scale;
    }
    reconstruct = PIXMAN_KERNEL_LANCZOS3;
    sample = PIXMAN_KERNEL_IMPULSE;
    return 1.0;
  };
  pixman_kernel_t rx, sx_k, ry, sy_k;
  const double fx = kernels(sx, rx, sx_k), fy = kernels(sy, ry, sy_k);
  int n_params = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n_params, pixman_double_to_fixed(fx), pixman_double_to_fixed(fy), rx, ry, sx_k, sy_k, 4, 4);
  if (!params) {
    pixman_image_unref(s);
    pixman_image_unref(d);
    throw std::runtime_error("lanczos_resize: cannot build the filter");
  }
  // pixman keeps its own copy of the parameters, so the array can be freed straight away.
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n_params);
  free(params);
  // The kernel reaches past the picture's edge. Repeating the edge pixels there keeps the borders
  // from fading towards zero.
  pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, static_cast<int>(new_cols),
                           static_cast<int>(new_rows));
  pixman_image_unref(s);
  pixman_image_unref(d);

  const auto* db = reinterpret_cast<const uint8_t*>(dst.data());
  for (size_t r = 0; r < new_rows; ++r) std::copy_n(db + r * d_stride, new_cols, &out(r, 0));
  return out;
}

}  // namespace raster
