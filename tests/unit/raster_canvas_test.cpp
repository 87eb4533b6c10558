// The RGBA canvas: filled and rounded boxes replace pixels, text mixes by
// glyph coverage, and the text bounding box matches the ink drawn.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fonts/font_file.h"
#include "platform/raster/raster.h"

namespace {

// Draws boxes, rounded boxes and text on small canvases and checks the outcome by reading single
// pixels back. The pixel tensor is indexed row first, so this helper takes x and y and swaps them,
// and the tests can state points in the same order as the drawing calls. Box corners are inclusive
// on both ends, while text bounding boxes leave out their right and bottom edge. The text tests
// share a fixture that looks up a font file, and find ink by comparing pixels with the known
// background.
raster::RGBA at(const raster::RgbaCanvas& c, int x, int y) {
  const auto& p = c.pixels();
  return {p(y, x, 0), p(y, x, 1), p(y, x, 2), p(y, x, 3)};
}

const raster::RGBA clear{0, 0, 0, 0};

TEST(RgbaCanvas, RectangleReplacesPixelsWithBothCornersIncludedAndClips) {
  raster::RgbaCanvas c(10, 8, {9, 9, 9, 9});
  c.rectangle({2, 3, 5, 4}, {1, 2, 3, 120});
  // On a 10 by 8 canvas just x 8 to 9 and y 6 to 7 of this box exist; (9,7) takes the colour and
  // (7,7), one column left of it, must not.
  c.rectangle({8, 6, 30, 30}, {7, 7, 7, 7});  // runs off the canvas
  struct Case {
    int x, y;
    raster::RGBA want;
  } cases[] = {{2, 3, {1, 2, 3, 120}}, {5, 4, {1, 2, 3, 120}}, {6, 4, {9, 9, 9, 9}},
               {2, 5, {9, 9, 9, 9}},   {9, 7, {7, 7, 7, 7}},   {7, 7, {9, 9, 9, 9}}};
  for (const auto& k : cases) EXPECT_EQ(at(c, k.x, k.y), k.want) << k.x << "," << k.y;
}

TEST(RgbaCanvas, RowsNothingDrewOnAreTheFillColourAndReportedAsUndrawn) {
  const raster::RGBA fill{1, 2, 3, 4};
  raster::RgbaCanvas c(6, 5, fill);
  c.rectangle({2, 1, 3, 2}, {200, 100, 50, 25});
  // Undrawn rows have a null pointer, so a caller must test it before reading; the box spans y 1
  // to 2, and just those two rows have storage to show.
  for (int y = 0; y < 5; ++y) EXPECT_EQ(c.drawn_row(y) != nullptr, y == 1 || y == 2) << y;
  EXPECT_EQ(c.drawn_row(1)[0], 1);  // a drawn row keeps the fill beside the box
  EXPECT_EQ(at(c, 0, 0), fill);
  EXPECT_EQ(at(c, 5, 4), fill);
  EXPECT_EQ(at(c, 5, 2), fill);
  EXPECT_EQ(at(c, 3, 2), (raster::RGBA{200, 100, 50, 25}));
}

TEST(RgbaCanvas, RoundedRectangleCutsOnlyItsCornersAndRefusesTooSmallBoxes) {
  raster::RgbaCanvas c(40, 30, clear);
  const raster::RGBA fill{0, 0, 0, 120};
  c.rounded_rectangle({5, 5, 30, 20}, 6, fill);
  EXPECT_EQ(at(c, 5, 5), clear);    // corner cut off
  EXPECT_EQ(at(c, 30, 20), clear);
  EXPECT_EQ(at(c, 5, 12), fill);    // middle of an edge
  EXPECT_EQ(at(c, 17, 5), fill);
  EXPECT_EQ(at(c, 17, 12), fill);
  EXPECT_EQ(at(c, 31, 12), clear);  // outside
  // The box is far narrower than two corners of radius 6, though its height would do, so the width
  // alone must cause the refusal.
  EXPECT_THROW(c.rounded_rectangle({5, 5, 8, 20}, 6, fill), std::invalid_argument);
  // Radius 0 rules out the corner check: here the right edge 3 lies left of the left edge 5.
  EXPECT_THROW(c.rounded_rectangle({5, 5, 3, 20}, 0, fill), std::invalid_argument);
}

struct TextOnCanvas : testing::Test {
  std::string font_file = fonts::resolve_font_file();
};

TEST_F(TextOnCanvas, BoundingBoxFollowsTheOriginAndHoldsAllInk) {
  const raster::TrueTypeFont font(font_file, 20);
  raster::RgbaCanvas c(200, 60, clear);
  const auto at0 = c.textbbox(0, 0, "予約領域１ Ag", font);
  const auto box = c.textbbox(17, 9, "予約領域１ Ag", font);
  EXPECT_EQ(box, (std::array<int, 4>{at0[0] + 17, at0[1] + 9, at0[2] + 17, at0[3] + 9}));
  EXPECT_GT(box[1], 9);  // the ascender line lies above the tallest glyph
  EXPECT_GT(box[2] - box[0], 60);
  c.text(17, 9, "予約領域１ Ag", font, {255, 255, 0, 255});
  // The starting values lie outside the canvas, so the first inked pixel sets all four limits.
  int ink_l = 1000, ink_t = 1000, ink_r = -1, ink_b = -1;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (at(c, x, y)[3] != 0) {
        ink_l = std::min(ink_l, x), ink_t = std::min(ink_t, y);
        // One is added because the box's right and bottom are exclusive: ink ending at x = 40
        // gives 41.
        ink_r = std::max(ink_r, x + 1), ink_b = std::max(ink_b, y + 1);
      }
  EXPECT_EQ((std::array<int, 4>{ink_l, ink_t, ink_r, ink_b}), box);
  EXPECT_EQ(c.textbbox(5, 6, "", font), (std::array<int, 4>{5, 6, 5, 6}));
}

TEST_F(TextOnCanvas, TextReplacesFullyCoveredPixelsAndMixesItsEdges) {
  const raster::TrueTypeFont font(font_file, 40);
  raster::RgbaCanvas c(80, 60, clear);
  const raster::RGBA badge{0, 0, 0, 100}, fill{255, 255, 255, 200};
  c.rectangle({0, 0, 79, 59}, badge);
  c.text(5, 5, "■", font, fill);
  int full = 0, mixed = 0;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const auto p = at(c, x, y);
      if (p == fill) ++full;
      else if (p != badge) {
        ++mixed;
        // Edge pixels blend both alphas by coverage, so they fall strictly between 100 and 200.
        // Full coverage stores the fill's own 200 instead of compositing it over the badge.
        EXPECT_GT(p[3], badge[3]);
        EXPECT_LT(p[3], fill[3]);
        EXPECT_EQ(p[0], p[1]);
      }
    }
  EXPECT_GT(full, 100);
  EXPECT_GT(mixed, 0);
}

TEST(TrueTypeFont, MissingFileOrBadSizeThrows) {
  EXPECT_THROW(raster::TrueTypeFont("/nonexistent/font.ttc", 16), std::runtime_error);
  // The font file is a real one here, so the size is what gets refused.
  EXPECT_THROW(raster::TrueTypeFont(fonts::resolve_font_file(), 0), std::invalid_argument);
}

}  // namespace
