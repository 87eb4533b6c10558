// Lanczos resizing of 8-bit grey pictures.
#include <gtest/gtest.h>

#include "platform/raster/raster.h"

namespace {

xt::xtensor<uint8_t, 2> filled(size_t rows, size_t cols, uint8_t v) { return xt::xtensor<uint8_t, 2>(xt::xtensor<uint8_t, 2>::shape_type{rows, cols}, v); }

TEST(LanczosResize, GivesTheAskedSizeAndKeepsFlatPictures) {
  struct Case {
    size_t rows, cols, new_rows, new_cols;
    uint8_t v;
  } cases[] = {{1536, 2048, 750, 1000, 0}, {2048, 1536, 1000, 750, 255}, {7, 5, 14, 10, 90}, {3, 13, 3, 4, 200}};
  for (const Case& c : cases) {
    auto out = raster::lanczos_resize(filled(c.rows, c.cols, c.v), c.new_rows, c.new_cols);
    ASSERT_EQ(out.shape()[0], c.new_rows) << c.rows << "x" << c.cols;
    ASSERT_EQ(out.shape()[1], c.new_cols);
    for (uint8_t p : out) ASSERT_NEAR(p, c.v, 1) << c.rows << "x" << c.cols;
  }
}

TEST(LanczosResize, SameSizeIsUnchanged) {
  xt::xtensor<uint8_t, 2> g = {{0, 10, 20}, {30, 40, 250}};
  EXPECT_EQ(raster::lanczos_resize(g, 2, 3), g);
}

// Halving a picture whose left half is black and right half white keeps the
// halves apart (no shift, no wrap-around at the edges) with a soft edge.
TEST(LanczosResize, HalvingKeepsAnEdgeInPlace) {
  xt::xtensor<uint8_t, 2> g = filled(8, 40, 0);
  for (size_t r = 0; r < 8; ++r)
    for (size_t c = 20; c < 40; ++c) g(r, c) = 255;
  auto out = raster::lanczos_resize(g, 4, 20);
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 7; ++c) EXPECT_LE(out(r, c), 2) << r << "," << c;
    for (size_t c = 13; c < 20; ++c) EXPECT_GE(out(r, c), 253) << r << "," << c;
    EXPECT_LT(out(r, 9), out(r, 10));
  }
}

}  // namespace
