// Figure geometry and artist bookkeeping of the plotting canvas: where an
// axes is drawn, colour names, and the version that render caches key on.
#include <gtest/gtest.h>

#include "platform/plot/figure.h"

namespace {

TEST(PlotFigure, PixelSizeFollowsInchesAndDpi) {
  plot::Figure fig(10, 11);
  // With no dpi argument the figure uses the default, and the expected sizes put that at 80 pixels
  // per inch: 10 in gives 800 and 11 in gives 880.
  EXPECT_EQ(fig.width_px(), 800);
  EXPECT_EQ(fig.height_px(), 880);
  fig.set_size_inches(640 / plot::default_dpi, 480 / plot::default_dpi);
  EXPECT_EQ(fig.width_px(), 640);
  EXPECT_EQ(fig.height_px(), 480);
}

TEST(PlotFigure, DrawnBox) {
  struct Case {
    const char* name;
    std::array<double, 4> rect;
    std::pair<double, double> xlim, ylim;
    bool equal;
    std::array<double, 4> box;  // x, y from the top-left, w, h
  };
  // Rects are fractions of the frame measured from the bottom, boxes are pixels measured from the
  // top. In the first case the top edge is 880 - (0.2 + 0.5) * 880 = 264.
  const Case cases[] = {
      {"margin, bottom-left origin", {0.1, 0.2, 0.8, 0.5}, {0, 1}, {0, 1}, false, {80, 264, 640, 440}},
      {"equal: wide data shrinks the height, centred", {0, 0, 1, 1}, {-0.5, 511.5}, {-0.5, 255.5}, true,
       {0, 240, 800, 400}},
      {"equal: tall data shrinks the width, centred", {0, 0, 1, 1}, {0, 100}, {0, 440}, true, {300, 0, 200, 880}},
      {"equal: square image in the viewer's window", {0, 0, 1, 1}, {-0.5, 511.5}, {-0.5, 511.5}, true,
       {0, 40, 800, 800}},
      {"equal: inverted limits count by their span", {0, 0, 1, 1}, {511.5, -0.5}, {255.5, -0.5}, true,
       {0, 240, 800, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plot::Figure fig(10, 11);
    auto& ax = fig.add_axes(c.rect);
    ax.set_xlim(c.xlim.first, c.xlim.second);
    ax.set_ylim(c.ylim.first, c.ylim.second);
    ax.set_aspect_equal(c.equal);
    // With equal aspect the smaller scale wins and the spare room is split evenly: 512 x 256 data
    // units in 800 x 880 px scale by min(1.5625, 3.4375), giving 800 x 400 with 240 px above.
    auto b = ax.drawn_box(800, 880);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], c.box[i], 1e-9) << i;
  }
}

TEST(PlotFigure, ClearRemovesArtistsButKeepsSettings) {
  plot::Figure fig(1, 1);
  auto& ax = fig.add_axes({0, 0, 1, 1});
  ax.set_xlim(3, 4);
  ax.set_axis_on(false);
  // The handle is held across clear(), so the artist can still be queried once the axes has
  // dropped it.
  auto img = ax.add_image();
  ax.add_text(0.5, 0.5);
  ax.clear();
  EXPECT_TRUE(ax.images().empty());
  EXPECT_TRUE(ax.texts().empty());
  EXPECT_EQ(ax.get_xlim(), std::make_pair(3.0, 4.0));
  EXPECT_FALSE(ax.axis_on());
  EXPECT_EQ(img->axes(), &ax);  // a holder's handle stays usable
}

TEST(PlotArtists, VersionMovesWithDataAndClimOnly) {
  plot::Figure fig(1, 1);
  auto img = fig.add_axes({0, 0, 1, 1}).add_image();
  // Versions are compared only with an earlier reading, so the size of each step is left open.
  auto v = img->version();
  img->set_data(xt::xtensor<float, 2>{{1, 2}, {3, 4}});
  EXPECT_GT(img->version(), v);
  EXPECT_EQ(img->rows(), 2u);
  v = img->version();
  // The extent moves the image without changing its mapped colours, so a cached mapping stays
  // valid.
  img->set_extent(0, 1, 0, 1);
  EXPECT_EQ(img->version(), v);
  img->set_clim(0, 10);
  EXPECT_GT(img->version(), v);
  v = img->version();
  // Setting the same limits again must not count as a change, or each repeat would force a remap.
  img->set_clim(0, 10);
  EXPECT_EQ(img->version(), v);
  // The shape is rows, columns, channels; the pixel values are left unset because only the shape
  // and version are checked.
  img->set_rgb(xt::xtensor<uint8_t, 3>::from_shape({2, 3, 3}));
  EXPECT_TRUE(img->is_rgb());
  EXPECT_EQ(img->cols(), 3u);
  EXPECT_GT(img->version(), v);
  EXPECT_THROW(img->set_rgb(xt::xtensor<uint8_t, 3>::from_shape({2, 3, 4})), std::invalid_argument);
}

TEST(PlotArtists, ParseColor) {
  struct Case { const char* colour; double r, g, b, a; };
  const Case cases[] = {
      {"black", 0, 0, 0, 1},  {"white", 1, 1, 1, 1},           {"yellow", 1, 1, 0, 1},
      {"Red", 1, 0, 0, 1},    {"#87CEEB", 135 / 255.0, 206 / 255.0, 235 / 255.0, 1},
      {"#b0e0e6", 176 / 255.0, 224 / 255.0, 230 / 255.0, 1},   {"#00000080", 0, 0, 0, 128 / 255.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    auto col = plot::parse_color(c.colour);
    EXPECT_DOUBLE_EQ(col.r, c.r);
    EXPECT_DOUBLE_EQ(col.g, c.g);
    EXPECT_DOUBLE_EQ(col.b, c.b);
    EXPECT_DOUBLE_EQ(col.a, c.a);
  }
  // The malformed hex forms are five digits, which fits neither six nor eight, and digits outside
  // 0-F.
  for (const char* bad : {"", "#12345", "#GG0000", "no-such-colour"})
    EXPECT_THROW(plot::parse_color(bad), std::invalid_argument) << bad;
}

}  // namespace
