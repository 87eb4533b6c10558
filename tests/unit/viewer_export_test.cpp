// Arithmetic of the screenshot name and the annotated export picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include <xtensor/xview.hpp>

#include "platform/fonts/font_file.h"
#include "platform/raster/raster.h"
#include "tests/support/picture_files.h"
#include "viewer/viewer.h"

namespace {

// Pins down the name and the pixels of an exported picture with fixed inputs. The compose tests
// lay paint over the base and then the canvas over both, first on single pixels with hand-worked
// values, then on arrays from a seeded generator where two ways of passing the same data must
// agree. The last test runs the whole annotated export, compares a hash of its bytes with a stored
// one, and checks that the PNG written from it decodes to the same bytes. The fixtures depend on
// the order of the generator's draws, so changing that order changes the hashes.
std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s, long us) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  // A negative tm_isdst lets mktime work out whether summer time applies; a fixed 0 could shift
  // the July case by an hour in some time zones.
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s, tm.tm_isdst = -1;
  // mktime yields whole seconds, so the fraction is added afterwards.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(us);
}

// A small deterministic generator for fixtures.
struct Lcg {
  uint64_t s;
  // The state wraps modulo 2^64, as unsigned arithmetic does. The shift keeps the top 31 bits,
  // because the low bits of such a generator repeat after short periods.
  uint32_t next() { return static_cast<uint32_t>((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 33); }
  // The remainder runs from 0 to 1000, so both 0.0 and 1.0 can occur.
  float unit() { return static_cast<float>(next() % 1001) / 1000.0f; }
};

// The milliseconds are padded to three digits, so 7000 microseconds become 007 and names of equal
// length sort by time.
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

// Swapping width and height changes nothing, since the shorter side decides. A side of 750 gives
// 30 for the top-left text; the same proportion at 200 would give 8, which the minimum raises to
// 16.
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
  // The solid colours above hid the base completely, so both overlays are cleared to show the flip
  // of the base by itself.
  canvas = xt::zeros<uint8_t>({2, 1, 4});
  layer = xt::zeros<float>({2, 1, 4});
  const auto plain = viewer::compose_export(base, layer, canvas);
  EXPECT_EQ(plain(0, 0, 0), 20);
  EXPECT_EQ(plain(1, 0, 0), 10);
}

TEST(ComposeExport, ChannelsBeyondRgbAndOpacityAreIgnored) {
  // The same picture from a base of 4 channels, a layer of 5 and a canvas of
  // 6 as from their first 3, 4 and 4 channels.
  const size_t H = 5, W = 7;
  Lcg rng{42};
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({H, W, 4});
  xt::xtensor<float, 3> layer = xt::xtensor<float, 3>::from_shape({H, W, 5});
  xt::xtensor<uint8_t, 3> canvas = xt::xtensor<uint8_t, 3>::from_shape({H, W, 6});
  // The surplus channels get random values too, so reading one of them by mistake would change the
  // picture.
  for (auto& v : base) v = static_cast<uint8_t>(rng.next());
  for (auto& v : layer) v = rng.unit();
  for (auto& v : canvas) v = static_cast<uint8_t>(rng.next());
  const xt::xtensor<uint8_t, 3> base3 = xt::view(base, xt::all(), xt::all(), xt::range(0, 3));
  const xt::xtensor<float, 3> layer4 = xt::view(layer, xt::all(), xt::all(), xt::range(0, 4));
  const xt::xtensor<uint8_t, 3> canvas4 = xt::view(canvas, xt::all(), xt::all(), xt::range(0, 4));
  // The trimmed arrays are copies with their own strides, so this also catches a channel step
  // fixed at 3 or 4.
  EXPECT_EQ(viewer::compose_export(base, layer, canvas), viewer::compose_export(base3, layer4, canvas4));
}

// The drawn canvas can be passed directly or as its pixel array, and both must give identical
// bytes.
TEST(ComposeExport, ACanvasAsDrawnGivesWhatItsPixelsGive) {
  const size_t H = 9, W = 13;
  Lcg rng{7};
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
  xt::xtensor<float, 3> layer = xt::xtensor<float, 3>::from_shape({H, W, 4});
  for (auto& v : base) v = static_cast<uint8_t>(rng.next());
  for (auto& v : layer) v = rng.unit();
  // One canvas starts fully transparent and the other with a tint, so the pixels outside the
  // rectangle are checked both with and without something to blend.
  for (const raster::RGBA fill : {raster::RGBA{0, 0, 0, 0}, raster::RGBA{30, 60, 90, 120}}) {
    // The canvas takes width before height, the opposite of the arrays above.
    raster::RgbaCanvas canvas(W, H, fill);
    canvas.rectangle({2, 3, 11, 5}, {0, 0, 0, 120});
    const auto drawn = viewer::compose_export(base, layer, canvas);
    EXPECT_EQ(drawn, viewer::compose_export(base, layer, canvas.pixels())) << int(fill[3]);
  }
  const raster::RgbaCanvas narrow(W - 1, H, {0, 0, 0, 0});
  EXPECT_THROW(viewer::compose_export(base, layer, narrow), std::invalid_argument);
}

TEST(ComposeExport, MismatchedSizesAreRefused) {
  const xt::xtensor<uint8_t, 3> base = xt::zeros<uint8_t>({2, 3, 3});
  // The layer has the right number of pixels but its sides are swapped, so a check of the total
  // size would let it through.
  EXPECT_THROW(viewer::compose_export(base, xt::zeros<float>({3, 2, 4}), xt::zeros<uint8_t>({2, 3, 4})),
               std::invalid_argument);
  EXPECT_THROW(viewer::compose_export(base, xt::zeros<float>({2, 3, 4}), xt::zeros<uint8_t>({2, 2, 4})),
               std::invalid_argument);
}

// Golden pictures of the whole annotated export: badges, paint with every
// kind of opacity and the rounding of the compose. The hashes were taken
// from the first, plain scalar compose with Debian 12's Noto CJK font and
// FreeType; any change of arithmetic, order or rounding shows as a new hash.
enum class Paint { strokes, noise };

struct ExportFixture {
  xt::xtensor<uint8_t, 3> base;
  xt::xtensor<float, 3> layer;
};

// Strokes give a smooth gradient under overlapping discs, and noise gives random bytes under
// random paint. The same size, kind and seed rebuild the same fixture, which the stored hashes
// rely on.
ExportFixture export_fixture(size_t W, size_t H, Paint paint, uint64_t seed) {
  Lcg rng{seed};
  ExportFixture f{xt::xtensor<uint8_t, 3>::from_shape({H, W, 3}), xt::zeros<float>(std::array<size_t, 3>{H, W, 4})};
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x)
      for (size_t c = 0; c < 3; ++c)
        f.base(y, x, c) = paint == Paint::strokes ? static_cast<uint8_t>((x + 2 * y) % 256)
                                                  : static_cast<uint8_t>(rng.next());
  if (paint == Paint::strokes) {
    // Half-opaque and solid discs that overlap, and an erased hole.
    const std::array<float, 4> colours[] = {{1, 0, 0, 0.5f}, {0, 0, 1, 1}, {0.2f, 0.8f, 0.4f, 0.5f}, {0, 0, 0, 0}};
    // Every fourth disc has opacity 0 and clears whatever earlier discs left beneath it; the radii
    // run from 2 to 13.
    for (int k = 0; k < 400; ++k)
      viewer::paint_disc(f.layer, static_cast<int>(rng.next() % W), static_cast<int>(rng.next() % H),
                         static_cast<int>(2 + rng.next() % 12), colours[k % 4]);
  } else {
    // Every channel anywhere in −0.25 … 1.25, with many exact 0s and 1s, so
    // the clamps and both ends of the opacity are exercised.
    for (size_t i = 0; i < f.layer.size(); ++i) {
      // One value in eight on average is exactly 0 and one in eight exactly 1. The remaining ones
      // take a second draw, so the number of draws per value varies.
      const uint32_t r = rng.next() % 8;
      f.layer.data()[i] = r == 0 ? 0.0f : r == 1 ? 1.0f : rng.unit() * 1.5f - 0.25f;
    }
  }
  return f;
}

TEST(AnnotatedExport, GoldenPicturesAndTheirPngFiles) {
  struct Case {
    const char* what;
    size_t W, H;
    Paint paint;
    bool badges;
    uint64_t want;
  } cases[] = {
      {"1000 x 1000 strokes, four badges", 1000, 1000, Paint::strokes, true, 0x0c7b5cae0148f201ull},
      {"300 x 200 noise, four badges", 300, 200, Paint::noise, true, 0x9bbc90c37408715aull},
      {"512 x 300 noise, top-left text hidden", 512, 300, Paint::noise, false, 0x926ebff07da237a9ull},
      {"37 x 23, badges clipped at every edge", 37, 23, Paint::noise, true, 0xd9f6b9443f7b0bd3ull},
  };
  const std::string font = fonts::resolve_font_file();
  const std::string png =
      (std::filesystem::temp_directory_path() / ("korvel_export_golden_" + std::to_string(getpid()) + ".png")).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The seed follows from the size, so changing a case's width or height changes its noise or
    // discs as well as its shape.
    const ExportFixture f = export_fixture(c.W, c.H, c.paint, c.W * 7919 + c.H);
    // The flag in the case switches the top-left text, and the name needs glyphs from the CJK
    // font, so another font file changes the hashes.
    const auto out = viewer::annotated_export(f.base, f.layer, {"山田^太郎", "20240105", c.badges}, font);
    ASSERT_EQ(out.shape(), (std::array<size_t, 3>{c.H, c.W, 3}));
    const uint64_t got = fnv1a(out.data(), out.size());
    EXPECT_EQ(got, c.want);
    raster::write_image(png, out);
    int w = 0, h = 0;
    const auto decoded = decoded_rgb(png, w, h);
    std::remove(png.c_str());
    EXPECT_EQ(w, static_cast<int>(c.W));
    EXPECT_EQ(h, static_cast<int>(c.H));
    // Compared with the hash just computed, not the stored one, so a fault in writing or reading
    // the PNG shows separately from a change in the picture.
    EXPECT_EQ(fnv1a(decoded.data(), decoded.size()), got);
  }
}

}  // namespace
