// Arithmetic of the drawing layer: base size and grey, pointer to layer
// pixel, stroke segments, disc painting and the blend over the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "study_store/dicom_file.h"
#include "viewer/viewer.h"

namespace {

using Px = std::array<int, 2>;

// Checks the path from a pointer position to a shown pixel, against hand-worked values and a
// scalar reference formula. A layer is a height by width by 4 float array whose last channel is
// opacity, and it starts here as zeros, meaning no paint. Discs are written into the layer, and
// the blend lays it over a byte base picture. Painting returns the touched rectangle, which the
// partial blend takes to redo just that part. The partial blend reports the value range before and
// after, from which the range of the whole picture can be updated.
xt::xtensor<float, 3> empty_layer(size_t h, size_t w) {
  return xt::xtensor<float, 3>(xt::xtensor<float, 3>::shape_type{h, w, 4}, 0.0f);
}

// Reads opacity alone, so a pixel erased with opacity 0 counts as unpainted whatever its colour.
// Positions come out as {column, row}, the reverse of the layer's index order.
std::set<Px> painted(const xt::xtensor<float, 3>& layer) {
  std::set<Px> s;
  for (size_t r = 0; r < layer.shape()[0]; ++r)
    for (size_t c = 0; c < layer.shape()[1]; ++c)
      if (layer(r, c, 3) != 0) s.insert({static_cast<int>(c), static_cast<int>(r)});
  return s;
}

// Sizes up to 1000 stay as they are; above that the longer side becomes 1000 and the other is a
// truncated product, so 3000x2000 gives 666.67, cut to 666. The 1062 square comes out as 1000x999
// because its rounded factor puts the second side just under 1000.
TEST(DrawingBaseSize, LongerSideCutToAThousandByTruncation) {
  struct Case {
    size_t w, h, new_w, new_h;
  } cases[] = {{512, 512, 512, 512},   {2048, 1536, 1000, 750}, {1536, 2048, 750, 1000}, {3000, 2000, 1000, 666},
               {1000, 999, 1000, 999}, {1062, 1062, 1000, 999}, {999, 1000, 999, 1000},  {10, 4000, 2, 1000}};
  for (const Case& c : cases) {
    auto s = viewer::drawing_base_size(c.w, c.h);
    EXPECT_EQ(s.width, c.new_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.new_h) << c.w << "x" << c.h;
  }
  EXPECT_EQ(viewer::drawing_base_size(512, 512).factor, 1.0);
  EXPECT_EQ(viewer::drawing_base_size(2048, 1536).factor, 1000.0 / 2048);
}

TEST(DrawingBase, WindowedCtSpansBlackToWhiteAndIsFlipped) {
  // Level 50, width 100: 0 and below black, 100 and above white.
  xt::xtensor<float, 2> raw = {{-500, 25}, {75, 3000}};
  auto img = arr::Image::from(raw);
  // The window clips to 0..100, leaving {{0, 25}, {75, 100}}. After the flip the 0 sits in row 1,
  // column 0 and the 100 in row 0, column 1.
  auto base = viewer::make_drawing_base(Dicom_file::apply_window(img, 50, 100));
  ASSERT_EQ(base.shape(), (std::array<size_t, 3>{2, 2, 3}));
  // Row 0 of the base is the last row of the slice.
  EXPECT_EQ(base(1, 0, 0), 0);
  EXPECT_EQ(base(0, 1, 0), 255);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(base(0, 0, k), base(0, 0, 0));
  // A window that clips everything to one bound, and a flat slice, are black.
  for (auto flat : {Dicom_file::apply_window(img, 10000, 10), xt::xtensor<float, 2>(xt::xtensor<float, 2>::shape_type{3, 4}, 7.0f)})
    for (uint8_t v : viewer::make_drawing_base(flat)) ASSERT_EQ(v, 0);
}

TEST(DrawingBase, GreyTruncatesAndLargeSlicesAreResized) {
  xt::xtensor<float, 2> ramp = {{0, 1, 2, 3}};  // 85 each step
  auto base = viewer::make_drawing_base(ramp);
  // A third has no exact binary form, so a scaling that landed just below 85 would be truncated to
  // 84 and fail here.
  EXPECT_EQ(base(0, 1, 0), 85);
  EXPECT_EQ(base(0, 2, 0), 170);
  xt::xtensor<float, 2> big(xt::xtensor<float, 2>::shape_type{1536, 2048}, 0.0f);
  big(0, 0) = 1;
  auto b = viewer::make_drawing_base(big);
  // The shape is rows first, so a slice 2048 wide and 1536 high becomes 750 rows of 1000 columns.
  EXPECT_EQ(b.shape(), (std::array<size_t, 3>{750, 1000, 3}));
}

// The mapping is not the identity even where image and layer have equal size: positions 256 and
// 257 both land in column 256, and 511 lands in 510. With a 2000-wide image on a 1000-wide layer,
// position 1000 lands in column 500.
TEST(LayerPixel, ImagePositionToLayerColumn) {
  const std::array<double, 4> e512{-0.5, 511.5, -0.5, 511.5}, e2000{-0.5, 1999.5, -0.5, 1999.5};
  struct Case {
    std::array<double, 4> extent;
    size_t layer;
    double x;
    int col;
  } cases[] = {{e512, 512, 0, 0},      {e512, 512, 256, 256},    {e512, 512, 257, 256},
               {e512, 512, 511, 510},  {e2000, 1000, 1000, 500}, {e2000, 1000, 1999, 999}};
  for (const Case& c : cases) {
    auto p = viewer::layer_pixel(c.x, 100, c.extent, c.layer, c.layer);
    // Has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(p) << c.x;
    EXPECT_EQ((*p)[0], c.col) << c.x;
  }
  // Just left of or below the layer, and beyond it.
  EXPECT_FALSE(viewer::layer_pixel(-0.6, 10, e512, 512, 512));
  EXPECT_FALSE(viewer::layer_pixel(10, -0.6, e512, 512, 512));
  EXPECT_FALSE(viewer::layer_pixel(3000, 10, e2000, 1000, 1000));
}

// The longer axis sets the number of steps, here 3, and the finished coordinate is truncated
// rather than the offset. Going back from y = 11, the first step gives 11 - 1/3 = 10.67, hence 10;
// truncating the offset alone would leave 11. A segment of no length still yields its one point.
TEST(Segment, PointsTruncateTowardZeroBothWays) {
  EXPECT_EQ(viewer::segment_points(10, 10, 13, 11), (std::vector<Px>{{10, 10}, {11, 10}, {12, 10}, {13, 11}}));
  EXPECT_EQ(viewer::segment_points(13, 11, 10, 10), (std::vector<Px>{{13, 11}, {12, 10}, {11, 10}, {10, 10}}));
  EXPECT_EQ(viewer::segment_points(4, 7, 4, 7), (std::vector<Px>{{4, 7}}));
}

TEST(PaintDisc, DiscSizesAndPlusShapedSegment) {
  // The counts are the whole-number offsets with dx² + dy² <= r². Radius 1 gives the centre and
  // four neighbours. The largest disc covers 5..35 around 20, so none is cut by the 40x40 layer.
  for (auto [r, n] : {std::pair{1, 5}, {5, 81}, {15, 709}}) {
    auto layer = empty_layer(40, 40);
    viewer::paint_disc(layer, 20, 20, r, {1, 0, 0, 0.5f});
    EXPECT_EQ(painted(layer).size(), static_cast<size_t>(n)) << "radius " << r;
  }
  auto layer = empty_layer(20, 20);
  for (const auto& p : viewer::segment_points(10, 10, 13, 11)) viewer::paint_disc(layer, p[0], p[1], 1, {1, 0, 0, 1});
  // Four plus shapes give 20 positions, of which 14 are distinct; the set drops the overlaps just
  // as repeated painting does.
  std::set<Px> expected;
  for (Px c : {Px{10, 10}, Px{11, 10}, Px{12, 10}, Px{13, 11}})
    for (Px d : {Px{0, 0}, Px{1, 0}, Px{-1, 0}, Px{0, 1}, Px{0, -1}}) expected.insert({c[0] + d[0], c[1] + d[1]});
  EXPECT_EQ(painted(layer), expected);
  // Cut at the corner of the layer.
  auto corner = empty_layer(5, 5);
  viewer::paint_disc(corner, 0, 0, 1, {0, 0, 1, 1});
  // The arms at -1 are dropped and must not wrap round to the far edge.
  EXPECT_EQ(painted(corner), (std::set<Px>{{0, 0}, {1, 0}, {0, 1}}));
}

// The rectangle is half-open: centre 20 with radius 5 gives 15 up to but not including 26. Centre
// 39 with radius 15 would end at 55 and is cut to the width of 40. Centre -20 with radius 15 ends
// left of the layer, so nothing is painted.
TEST(PaintDisc, ReturnsTheDiscsSquareCutToTheLayer) {
  struct Case {
    int x, y, r;
    size_t x0, y0, x1, y1;
  } cases[] = {{20, 20, 5, 15, 15, 26, 26}, {0, 0, 1, 0, 0, 2, 2}, {39, 2, 15, 24, 0, 40, 18}, {-20, 5, 15, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    auto layer = empty_layer(30, 40);
    const viewer::PixelRect rect = viewer::paint_disc(layer, c.x, c.y, c.r, {1, 0, 0, 1});
    const viewer::PixelRect want{c.x0, c.y0, c.x1, c.y1};
    // For a disc off the layer only emptiness is compared, so the coordinates of an empty
    // rectangle are left open.
    EXPECT_EQ(rect.empty(), want.empty()) << c.x << "," << c.y;
    if (!want.empty()) {
      EXPECT_EQ((std::array<size_t, 4>{rect.x0, rect.y0, rect.x1, rect.y1}), (std::array<size_t, 4>{c.x0, c.y0, c.x1, c.y1}));
      for (const Px& p : painted(layer)) {
        // Paint outside the returned rectangle would be missed by a blend limited to it.
        EXPECT_TRUE(p[0] >= int(rect.x0) && p[0] < int(rect.x1) && p[1] >= int(rect.y0) && p[1] < int(rect.y1));
      }
    } else {
      EXPECT_TRUE(painted(layer).empty());
    }
  }
}

// Compositing the same half-opaque red twice would raise the opacity to 0.75, but setting it keeps
// 0.5. Blue then replaces red completely, and a colour of opacity 0 works as an eraser. Radius 0
// touches a single pixel.
TEST(PaintDisc, SetsRatherThanComposites) {
  auto layer = empty_layer(5, 5);
  viewer::paint_disc(layer, 2, 2, 0, {1, 0, 0, 0.5f});
  viewer::paint_disc(layer, 2, 2, 0, {1, 0, 0, 0.5f});
  EXPECT_EQ(layer(2, 2, 3), 0.5f);
  viewer::paint_disc(layer, 2, 2, 0, {0, 0, 1, 0.5f});
  EXPECT_EQ(layer(2, 2, 0), 0.0f);
  EXPECT_EQ(layer(2, 2, 2), 1.0f);
  viewer::paint_disc(layer, 2, 2, 0, {0, 0, 0, 0});
  EXPECT_TRUE(painted(layer).empty());
}

// Results are truncated: red at half opacity over 100 is 50 + 127.5 = 177.5, shown as 177, and the
// other channels over 255 give 127.5, shown as 127.
TEST(Blend, RedOverGrey) {
  struct Case {
    uint8_t base;
    float alpha;
    std::array<uint8_t, 3> shown;
  } cases[] = {{100, 0.5f, {177, 50, 50}}, {0, 0.5f, {127, 0, 0}}, {255, 0.5f, {255, 127, 127}},
               {100, 1.0f, {255, 0, 0}},   {0, 1.0f, {255, 0, 0}},  {255, 1.0f, {255, 0, 0}}};
  for (const Case& c : cases) {
    xt::xtensor<uint8_t, 3> base(xt::xtensor<uint8_t, 3>::shape_type{1, 2, 3}, c.base);
    auto layer = empty_layer(1, 2);
    viewer::paint_disc(layer, 0, 0, 0, {1, 0, 0, c.alpha});
    auto out = viewer::blend_layer(base, layer);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(out(0, 0, k), c.shown[k]) << int(c.base) << " alpha " << c.alpha << " channel " << k;
      EXPECT_EQ(out(0, 1, k), c.base) << "unpainted pixel";
    }
  }
}

// The blend of one pixel and channel, as the drawing mode defines it.
uint8_t blended(uint8_t b, float c, float a) {
  const float rgb_bg = static_cast<float>(b) / 255.0f;
  // The clamp comes before the conversion, since converting a float outside the byte range is
  // undefined. The results are compared byte for byte, so even a reordering of this arithmetic
  // could show up as a difference.
  return static_cast<uint8_t>(std::clamp(rgb_bg * (1.0f - a) + c * a, 0.0f, 1.0f) * 255.0f);
}

// Every base byte, grey and not, under clear layer pixels and under each
// colour and opacity a stroke can leave, alone and among clear ones.
struct EveryByte {
  static constexpr size_t W = 259;  // every byte, and a row not of whole groups of four
  std::vector<std::array<float, 4>> paints{{0, 0, 0, 0}, {1, 0, 0, 0.5f}, {1, 0, 0, 1}, {0, 0, 1, 0.5f},
                                           {0, 1, 0, 1},  {0, 1, 0, 0.5f}, {0, 0, 1, 1}};
  // Members are initialised in the order they are declared: this needs the paints above it, and
  // the arrays below need this height.
  size_t H = paints.size() * 4;  // each paint on grey and coloured bases, everywhere and every third pixel
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
  xt::xtensor<float, 3> layer = empty_layer(H, W);
  xt::xtensor<uint8_t, 3> want = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});

  EveryByte() {
    for (size_t r = 0; r < H; ++r)
      for (size_t c = 0; c < W; ++c) {
        // Each paint takes four rows: grey full, coloured full, grey sparse, coloured sparse.
        const bool grey = r % 2 == 0, sparse = r % 4 >= 2;
        const auto& paint = paints[r / 4];
        // On coloured rows the channels are 85 apart and wrap, so column 200 holds 200, 29 and
        // 114.
        for (size_t k = 0; k < 3; ++k) base(r, c, k) = static_cast<uint8_t>((c + (grey ? 0 : 85 * k)) % 256);
        if (!sparse || c % 3 == 0)
          for (size_t k = 0; k < 4; ++k) layer(r, c, k) = paint[k];
        for (size_t k = 0; k < 3; ++k) want(r, c, k) = blended(base(r, c, k), layer(r, c, k), layer(r, c, 3));
      }
  }
};

TEST(Blend, EveryByteUnderEveryPaintAsThePixelFormulaGives) {
  const EveryByte e;
  EXPECT_TRUE(viewer::blend_layer(e.base, e.layer) == e.want);
  // A part blended into a picture that holds something else there.
  xt::xtensor<uint8_t, 3> out(e.want);
  // The xor with a non-zero value changes each green byte it touches, so a pixel the partial blend
  // skipped cannot match by chance. The loops cover the same area as the rectangle below, which
  // lists x before y.
  for (size_t r = 3; r < 17; ++r)
    for (size_t c = 5; c < 250; ++c) out(r, c, 1) ^= 0x5A;
  viewer::blend_layer_into(e.base, e.layer, out, {5, 3, 250, 17});
  EXPECT_TRUE(out == e.want);
  // A layer without paint shows the base itself.
  EXPECT_TRUE(viewer::blend_layer(e.base, empty_layer(e.H, e.W)) == e.base);
}

TEST(Blend, PartBlendedIntoTheLastPictureGivesTheWholeBlendAndHowItsRangeChanged) {
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({30, 41, 3});
  // Dividing by 3 gives the three channels of a pixel one value. The base stays within 60..179, so
  // the 0 and 255 expected below can only come from the solid red disc.
  for (size_t i = 0; i < base.size(); ++i) base.data()[i] = static_cast<uint8_t>(60 + (i / 3 * 7) % 120);
  auto layer = empty_layer(30, 41);
  viewer::paint_disc(layer, 10, 10, 5, {1, 0, 0, 1});
  xt::xtensor<uint8_t, 3> shown = viewer::blend_layer(base, layer);
  EXPECT_EQ(viewer::value_range(shown), (viewer::ValueRange{0, 255}));

  struct Step {
    int x, y, r;
    std::array<float, 4> colour;
  } steps[] = {{12, 12, 5, {0, 0, 0, 0}}, {30, 20, 15, {0, 0, 1, 0.5f}}, {40, 29, 1, {0, 1, 0, 1}}, {0, 0, 15, {0, 0, 0, 0}}};
  for (const Step& s : steps) {
    // Copied first because the partial blend overwrites the shown picture.
    const xt::xtensor<uint8_t, 3> before = shown;
    const viewer::PixelRect rect = viewer::paint_disc(layer, s.x, s.y, s.r, s.colour);
    const viewer::RangeChange change = viewer::blend_layer_into(base, layer, shown, rect);
    // The loop stops on a mismatch, as each step builds on the picture left by the one before.
    ASSERT_TRUE(shown == viewer::blend_layer(base, layer)) << s.x << "," << s.y;
    auto part_range = [&](const xt::xtensor<uint8_t, 3>& pic) {
      // Starts inverted, so the first byte read replaces both ends.
      viewer::ValueRange v{255, 0};
      for (size_t r = rect.y0; r < rect.y1; ++r)
        for (size_t c = rect.x0; c < rect.x1; ++c)
          for (size_t k = 0; k < 3; ++k) v = {std::min(v.lo, pic(r, c, k)), std::max(v.hi, pic(r, c, k))};
      return v;
    };
    EXPECT_EQ(change.before, part_range(before));
    EXPECT_EQ(change.after, part_range(shown));
  }

  auto wrong_size = xt::xtensor<uint8_t, 3>::from_shape({30, 40, 3});
  EXPECT_THROW(viewer::blend_layer_into(base, layer, wrong_size, {0, 0, 5, 5}), std::invalid_argument);
  EXPECT_THROW(viewer::blend_layer_into(base, layer, shown, {0, 0, 42, 5}), std::invalid_argument);
  // An empty rectangle is refused rather than ignored, so the result of painting a disc off the
  // layer must be checked with empty() before it is passed on.
  EXPECT_THROW(viewer::blend_layer_into(base, layer, shown, {3, 3, 3, 5}), std::invalid_argument);
  EXPECT_THROW(viewer::blend_layer(base, empty_layer(30, 40)), std::invalid_argument);
}

TEST(ValueRange, OfAPictureAndAfterAPartOfItChanged) {
  EXPECT_EQ(viewer::value_range(xt::xtensor<uint8_t, 3>::from_shape({0, 4, 3})), (viewer::ValueRange{0, 0}));
  // 21 bytes: one group of 16 and a tail, the minimum in the tail.
  xt::xtensor<uint8_t, 3> small(xt::xtensor<uint8_t, 3>::shape_type{1, 7, 3}, 90);
  // Byte 5 lies in the group of 16 and byte 19, set on the next line, in the tail, so a scan that
  // dropped either part would miss one extreme.
  small(0, 1, 2) = 201;
  small(0, 6, 1) = 4;
  EXPECT_EQ(viewer::value_range(small), (viewer::ValueRange{4, 201}));

  using R = viewer::ValueRange;
  const R whole{10, 200};
  struct Case {
    R before, after;
    std::optional<R> result;
  } cases[] = {
      {{50, 150}, {40, 160}, R{10, 200}},    // the extremes lie outside the part
      {{10, 150}, {5, 150}, R{5, 200}},      // a new minimum below the old one
      {{10, 150}, {10, 120}, R{10, 200}},    // the part still reaches the minimum
      {{50, 200}, {60, 230}, R{10, 230}},    // a new maximum
      {{10, 200}, {0, 255}, R{0, 255}},
      {{10, 150}, {20, 150}, std::nullopt},  // the minimum lay in the part and is gone from it
      {{50, 200}, {50, 190}, std::nullopt},  // likewise the maximum
      {{10, 200}, {11, 199}, std::nullopt},
  };
  for (const Case& c : cases) {
    // No result means the range cannot be derived: when the part held 10 and now starts at 20,
    // another pixel may or may not still hold 10, and only a new scan can tell.
    const auto got = viewer::range_after_change(whole, {c.before, c.after});
    EXPECT_EQ(got.has_value(), c.result.has_value()) << int(c.before.lo) << ".." << int(c.before.hi);
    if (got && c.result) EXPECT_EQ(*got, *c.result) << int(c.before.lo) << ".." << int(c.before.hi);
  }
}

}  // namespace
