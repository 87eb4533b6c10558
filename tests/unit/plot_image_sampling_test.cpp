// Where the renderer's images land, checked against Cairo itself: the same
// data grey-mapped into a surface of its own and drawn with Cairo's
// nearest-neighbour filter through the same transform must give the same
// frame, for enlarged, reduced, zoomed, panned and inverted views and for
// every element type (integer types go through a per-value table, the
// others through the formula).
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/plot/render.h"

namespace {

constexpr int W = 100, H = 80;  // frame, the axes filling it

struct View {
  const char* name;
  size_t rows, cols;
  std::pair<double, double> xlim, ylim;
};

// 8-bit level of the grey map, written out independently of the renderer.
int level(double v, double vmin, double vmax) {
  double norm = (v - vmin) / (vmax - vmin);
  if (!(norm > 0)) norm = 0;
  if (norm > 1) norm = 1;
  return std::min(255, int(norm * 256));
}

// Values spread over the type's range at colour limits inside it.
template <class T>
std::vector<double> values(size_t n) {
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t h = uint32_t(i * 2654435761u) >> 8;
    if constexpr (std::is_same_v<T, uint8_t>) out[i] = h % 256;
    else if constexpr (std::is_same_v<T, int8_t>) out[i] = int(h % 256) - 128;
    else if constexpr (std::is_same_v<T, uint16_t>) out[i] = h % 65536;
    else if constexpr (std::is_same_v<T, int16_t>) out[i] = int(h % 65536) - 32768;
    else out[i] = double(h % 200000) / 7.0 - 10000;
  }
  return out;
}

template <class T>
std::pair<double, double> limits() {
  if constexpr (std::is_same_v<T, uint8_t>) return {20, 230};
  else if constexpr (std::is_same_v<T, int8_t>) return {-100, 90.5};
  else if constexpr (std::is_same_v<T, uint16_t>) return {1000, 60000};
  else if constexpr (std::is_same_v<T, int16_t>) return {-30000.25, 31000};
  else return {-9000, 15000};
}

// Cairo's own drawing of the view: the grey-mapped data as a surface, top
// data row first, scaled by the nearest filter into the whole-pixel clip.
std::vector<uint32_t> cairo_reference(const View& v, const std::vector<double>& data, double vmin, double vmax) {
  const int w = int(v.cols), h = int(v.rows);
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* sd = cairo_image_surface_get_data(src);
  const int ss = cairo_image_surface_get_stride(src);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      uint32_t g = uint32_t(level(data[size_t(r) * v.cols + c], vmin, vmax));
      reinterpret_cast<uint32_t*>(sd + size_t(h - 1 - r) * ss)[c] = 0xff000000u | g * 0x010101u;
    }
  cairo_surface_mark_dirty(src);
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(frame);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const auto [xa, xb] = v.xlim;
  const auto [ya, yb] = v.ylim;
  const double px_l = (-0.5 - xa) * W / (xb - xa), px_r = (w - 0.5 - xa) * W / (xb - xa);
  const double px_t = (yb - (h - 0.5)) * H / (yb - ya), px_b = (yb + 0.5) * H / (yb - ya);
  auto first = [](double a) { return std::ceil(a - 0.5); };
  const double cx0 = std::max(first(std::min(px_l, px_r)), 0.0), cx1 = std::min(first(std::max(px_l, px_r)), double(W));
  const double cy0 = std::max(first(std::min(px_t, px_b)), 0.0), cy1 = std::min(first(std::max(px_t, px_b)), double(H));
  if (cx1 > cx0 && cy1 > cy0) {
    cairo_rectangle(cr, cx0, cy0, cx1 - cx0, cy1 - cy0);
    cairo_clip(cr);
    cairo_translate(cr, px_l, px_t);
    cairo_scale(cr, (px_r - px_l) / w, (px_b - px_t) / h);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(frame);
  std::vector<uint32_t> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      out.push_back(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(frame) +
                                                      size_t(y) * cairo_image_surface_get_stride(frame))[x] &
                    0xffffff);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(src);
  return out;
}

// Whether the centres of a frame column (or row) fall on or next to an edge
// between image pixels, where pixman's 16.16 fixed point picks either side
// depending on the scale; the renderer always takes the pixel before it.
bool near_edge(double centre, double px_from, double px_to, double n) {
  double u = (centre - px_from) * n / (px_to - px_from);
  return std::abs(u - std::round(u)) < 2e-3;
}

template <class T>
void check_views() {
  const View views[] = {
      {"enlarged 16 x 16", 16, 16, {-0.5, 15.5}, {-0.5, 15.5}},
      {"enlarged by an odd factor, 7 x 9", 9, 7, {-0.5, 6.5}, {-0.5, 8.5}},
      {"reduced 300 x 250", 250, 300, {-0.5, 299.5}, {-0.5, 249.5}},
      {"zoomed off-centre", 40, 50, {10.3, 31.7}, {5.1, 22.9}},
      {"panned past the left and top edges", 20, 20, {-6.2, 13.8}, {3.3, 23.3}},
      {"inverted x", 12, 30, {29.5, -0.5}, {-0.5, 11.5}},
      {"inverted y", 30, 12, {-0.5, 11.5}, {29.5, -0.5}},
      {"image inside the frame", 10, 10, {-5.5, 14.5}, {-3, 12}},
  };
  const auto [vmin, vmax] = limits<T>();
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    const std::vector<double> data = values<T>(v.rows * v.cols);
    xt::xtensor<T, 2> a = xt::xtensor<T, 2>::from_shape({v.rows, v.cols});
    for (size_t i = 0; i < data.size(); ++i) a.data()[i] = static_cast<T>(data[i]);
    std::vector<double> exact(a.begin(), a.end());

    plot::Figure fig(W / 100.0, H / 100.0, 100);
    plot::Axes& ax = fig.add_axes({0, 0, 1, 1});
    ax.set_axis_on(false);
    ax.set_xlim(v.xlim.first, v.xlim.second);
    ax.set_ylim(v.ylim.first, v.ylim.second);
    auto img = ax.add_image();
    img->set_data(arr::Image::from(a));
    img->set_clim(vmin, vmax);
    img->set_extent(-0.5, v.cols - 0.5, -0.5, v.rows - 0.5);
    plot::Renderer r;
    const std::vector<uint32_t> want = cairo_reference(v, exact, vmin, vmax);
    // The second frame of unchanged data is drawn from the whole image mapped once.
    for (int frame = 0; frame < 2; ++frame) {
      SCOPED_TRACE(frame ? "redrawn" : "first frame");
      cairo_surface_t* s = r.render(fig, W, H);
      const auto [xa, xb] = v.xlim;
      const auto [ya, yb] = v.ylim;
      const double px_l = (-0.5 - xa) * W / (xb - xa), px_r = (v.cols - 0.5 - xa) * W / (xb - xa);
      const double px_t = (yb - (v.rows - 0.5)) * H / (yb - ya), px_b = (yb + 0.5) * H / (yb - ya);
      int compared = 0, differing = 0;
      for (int y = 0; y < H; ++y) {
        if (near_edge(y + 0.5, px_t, px_b, double(v.rows))) continue;
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            size_t(y) * cairo_image_surface_get_stride(s));
        for (int x = 0; x < W; ++x) {
          if (near_edge(x + 0.5, px_l, px_r, double(v.cols))) continue;
          ++compared;
          if ((row[x] & 0xffffff) != want[size_t(y) * W + x] && ++differing <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << (row[x] & 0xffffff) << " want "
                          << want[size_t(y) * W + x];
        }
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(compared, W * H / 2);  // the edge allowance leaves most pixels checked
    }
  }
}

TEST(PlotImageSampling, SameFrameAsCairoForEveryElementType) {
  { SCOPED_TRACE("uint8"); check_views<uint8_t>(); }
  { SCOPED_TRACE("int8"); check_views<int8_t>(); }
  { SCOPED_TRACE("uint16"); check_views<uint16_t>(); }
  { SCOPED_TRACE("int16"); check_views<int16_t>(); }
  { SCOPED_TRACE("int32"); check_views<int32_t>(); }
  { SCOPED_TRACE("float"); check_views<float>(); }
  { SCOPED_TRACE("double"); check_views<double>(); }
}

TEST(PlotImageSampling, NewClimOnIntegerDataRemapsTheTable) {
  // The per-value table follows the colour limits from frame to frame.
  plot::Figure fig(1, 1, 100);
  plot::Axes& ax = fig.add_axes({0, 0, 1, 1});
  ax.set_axis_on(false);
  ax.set_xlim(-0.5, 1.5);
  ax.set_ylim(-0.5, 0.5);
  auto img = ax.add_image();
  img->set_data(arr::Image::from(xt::xtensor<uint16_t, 2>{{100, 300}}));
  img->set_extent(-0.5, 1.5, -0.5, 0.5);
  plot::Renderer r;
  auto grey_at = [&](int x) {
    cairo_surface_t* s = r.render(fig, 100, 100);
    return int(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                 50 * cairo_image_surface_get_stride(s))[x] & 255);
  };
  const struct { double vmin, vmax; int left, right; } steps[] = {
      {100, 300, 0, 255}, {0, 400, 64, 192}, {200, 250, 0, 255}, {300, 300, 0, 0}, {0, 400, 64, 192}};
  for (const auto& s : steps) {
    img->set_clim(s.vmin, s.vmax);
    EXPECT_EQ(grey_at(25), s.left) << s.vmin << " " << s.vmax;
    EXPECT_EQ(grey_at(75), s.right) << s.vmin << " " << s.vmax;
  }
}

TEST(PlotImageSampling, CentreOnAnEdgeTakesThePixelBeforeIt) {
  // Two columns over 128 px, shifted by half a frame pixel so that the centre
  // of pixel 64 lies exactly on the edge between them.
  const double shift = 1.0 / 128;
  const struct { const char* name; std::pair<double, double> xlim; int at_63, at_64, at_65; } cases[] = {
      {"left to right", {-0.5 - shift, 1.5 - shift}, 0, 0, 255},
      {"inverted", {1.5 + shift, -0.5 + shift}, 255, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plot::Figure fig(1.28, 0.1, 100);
    plot::Axes& ax = fig.add_axes({0, 0, 1, 1});
    ax.set_axis_on(false);
    ax.set_xlim(c.xlim.first, c.xlim.second);
    ax.set_ylim(-0.5, 0.5);
    auto img = ax.add_image();
    img->set_data(xt::xtensor<float, 2>{{0, 1}});
    img->set_extent(-0.5, 1.5, -0.5, 0.5);
    plot::Renderer r;
    cairo_surface_t* s = r.render(fig, 128, 10);
    auto grey_at = [&](int x) {
      return int(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                   5 * cairo_image_surface_get_stride(s))[x] & 255);
    };
    EXPECT_EQ(grey_at(63), c.at_63);
    EXPECT_EQ(grey_at(64), c.at_64);
    EXPECT_EQ(grey_at(65), c.at_65);
  }
}

}  // namespace
