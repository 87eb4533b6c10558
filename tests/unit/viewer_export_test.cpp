// Arithmetic of the screenshot name and the annotated export picture.
#include <gtest/gtest.h>

#include <ctime>

#include "viewer/viewer.h"

namespace {

std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, long us) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s, tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(us);
}

TEST(ScreenshotFileName, LocalTimeWithMillisecondsCut) {
  struct Case {
    std::chrono::system_clock::time_point t;
    const char* want;
  } cases[] = {
      {local_time(2026, 1, 5, 14, 30, 12, 123456), "20260105_143012_123.png"},
      {local_time(2026, 1, 5, 14, 30, 12, 123999), "20260105_143012_123.png"},  // truncated, not rounded
      {local_time(2025, 12, 31, 23, 59, 59, 999999), "20251231_235959_999.png"},
      {local_time(2024, 2, 29, 0, 0, 0, 0), "20240229_000000_000.png"},
      {local_time(2024, 7, 1, 9, 5, 3, 7000), "20240701_090503_007.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::screenshot_file_name(c.t), c.want);
}

TEST(BadgeFontSizes, FromTheShorterSideWithTheirMinimums) {
  struct Case {
    size_t W, H;
    int tl, bl, br, tr;
  } cases[] = {{512, 512, 20, 15, 14, 17},
               {1000, 750, 30, 22, 21, 26},
               {750, 1000, 30, 22, 21, 26},
               {200, 200, 16, 14, 14, 16},
               {1, 1, 16, 14, 14, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
    const auto s = viewer::badge_font_sizes(c.W, c.H);
    EXPECT_EQ(s.top_left, c.tl);
    EXPECT_EQ(s.bottom_left, c.bl);
    EXPECT_EQ(s.bottom_right, c.br);
    EXPECT_EQ(s.top_right, c.tr);
  }
}

TEST(ComposeExport, PaintThenCanvasEachByItsOwnOpacityRoundedToNearest) {
  struct Case {
    const char* what;
    std::array<float, 4> paint;
    std::array<uint8_t, 4> canvas;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {"no paint, no badge", {0, 0, 0, 0}, {0, 0, 0, 0}, {100, 100, 100}},
      {"badge of opacity 120", {0, 0, 0, 0}, {0, 0, 0, 120}, {53, 53, 53}},
      {"half-opaque red paint", {1, 0, 0, 0.5f}, {0, 0, 0, 0}, {178, 50, 50}},
      {"opaque glyph of the bottom-right text", {0, 0, 0, 0}, {255, 255, 255, 200}, {222, 222, 222}},
      {"solid green paint", {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({1, 1, 3});
    base.fill(100);
    xt::xtensor<float, 3> layer = xt::xtensor<float, 3>::from_shape({1, 1, 4});
    for (size_t k = 0; k < 4; ++k) layer(0, 0, k) = c.paint[k];
    xt::xtensor<uint8_t, 3> canvas = xt::xtensor<uint8_t, 3>::from_shape({1, 1, 4});
    for (size_t k = 0; k < 4; ++k) canvas(0, 0, k) = c.canvas[k];
    const auto out = viewer::compose_export(base, layer, canvas);
    ASSERT_EQ(out.shape()[2], 3u);
    EXPECT_EQ((std::array<uint8_t, 3>{out(0, 0, 0), out(0, 0, 1), out(0, 0, 2)}), c.want);
  }
}

TEST(ComposeExport, BaseAndLayerAreFlippedButTheCanvasIsNot) {
  // 2 rows × 1 col: base bottom row (stored first) 10, top row 20; paint on
  // the stored first row; canvas badge on the picture's top row.
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({2, 1, 3});
  for (size_t c = 0; c < 3; ++c) base(0, 0, c) = 10, base(1, 0, c) = 20;
  xt::xtensor<float, 3> layer = xt::zeros<float>({2, 1, 4});
  layer(0, 0, 2) = 1, layer(0, 0, 3) = 1;  // solid blue on the bottom row
  xt::xtensor<uint8_t, 3> canvas = xt::zeros<uint8_t>({2, 1, 4});
  canvas(0, 0, 0) = 255, canvas(0, 0, 3) = 255;  // solid red on the top row
  const auto out = viewer::compose_export(base, layer, canvas);
  EXPECT_EQ((std::array<uint8_t, 3>{out(0, 0, 0), out(0, 0, 1), out(0, 0, 2)}), (std::array<uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ((std::array<uint8_t, 3>{out(1, 0, 0), out(1, 0, 1), out(1, 0, 2)}), (std::array<uint8_t, 3>{0, 0, 255}));
  canvas = xt::zeros<uint8_t>({2, 1, 4});
  layer = xt::zeros<float>({2, 1, 4});
  const auto plain = viewer::compose_export(base, layer, canvas);
  EXPECT_EQ(plain(0, 0, 0), 20);
  EXPECT_EQ(plain(1, 0, 0), 10);
}

TEST(ComposeExport, MismatchedSizesAreRefused) {
  const xt::xtensor<uint8_t, 3> base = xt::zeros<uint8_t>({2, 3, 3});
  EXPECT_THROW(viewer::compose_export(base, xt::zeros<float>({3, 2, 4}), xt::zeros<uint8_t>({2, 3, 4})),
               std::invalid_argument);
  EXPECT_THROW(viewer::compose_export(base, xt::zeros<float>({2, 3, 4}), xt::zeros<uint8_t>({2, 2, 4})),
               std::invalid_argument);
}

}  // namespace
