// Artists of the plotting canvas: the image and text artists that an Axes
// draws. Artists are owned by their Axes (shared_ptr, so a holder such as the
// study store may keep a handle); main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <xtensor/xtensor.hpp>

#include "platform/array/image.h"

namespace plot {

class Axes;

// An RGB(A) colour with components 0..1. parse_color() knows the names this
// program uses ("black", "white", "yellow", "red", ...) and "#RRGGBB".
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
};
Color parse_color(const std::string& name);

// Grey data shown through a linear grey map between colour limits, or 8-bit
// RGB data shown as it is. Origin lower (data row 0 at the bottom of the
// extent), nearest-neighbour sampling.
class ImageArtist {
 public:
  explicit ImageArtist(Axes* ax) : axes_(ax) {}

  void set_data(arr::Image grey);                      // 2-D grey of any element type
  void set_data(const xt::xtensor<float, 2>& grey);    // convenience: copies
  void set_rgb(xt::xtensor<uint8_t, 3> rgb);           // H × W × 3
  bool is_rgb() const { return rgb_.has_value(); }
  const arr::Image& grey() const { return grey_; }
  const xt::xtensor<uint8_t, 3>& rgb() const { return *rgb_; }
  // The RGB data to change in place, for a holder that keeps a large picture
  // current by parts; counts as a change of data. Only while is_rgb().
  xt::xtensor<uint8_t, 3>& rgb_to_change() {
    ++version_;
    return *rgb_;
  }
  size_t rows() const;
  size_t cols() const;

  void set_clim(double vmin, double vmax);
  std::pair<double, double> get_clim() const { return {vmin_, vmax_}; }

  // (left, right, bottom, top) in data coordinates.
  void set_extent(double left, double right, double bottom, double top);
  std::array<double, 4> get_extent() const { return extent_; }

  Axes* axes() const { return axes_; }
  // Bumped by every change of data or colour limits; renderers cache on it.
  uint64_t version() const { return version_; }

 private:
  Axes* axes_;
  arr::Image grey_;
  std::optional<xt::xtensor<uint8_t, 3>> rgb_;
  double vmin_ = 0, vmax_ = 1;
  std::array<double, 4> extent_{-0.5, 0.5, -0.5, 0.5};
  uint64_t version_ = 0;
};

enum class HAlign { left, center, right };
enum class VAlign { top, center, bottom };

// Text placed by an anchor point in axes fractions, drawn over an optional
// rounded box (face colour, alpha, pad in units of the font size). Never
// clipped to the axes.
class TextArtist {
 public:
  TextArtist(Axes* ax, double x, double y) : axes_(ax), x_(x), y_(y) {}

  void set_text(std::string t) { text_ = std::move(t); }
  const std::string& get_text() const { return text_; }
  void set_color(const std::string& c) { color_ = c; }
  const std::string& get_color() const { return color_; }
  void set_fontsize(double points) { size_pt_ = points; }
  double get_fontsize() const { return size_pt_; }
  void set_visible(bool v) { visible_ = v; }
  bool get_visible() const { return visible_; }
  void set_alignment(HAlign h, VAlign v) { ha_ = h; va_ = v; }
  HAlign ha() const { return ha_; }
  VAlign va() const { return va_; }
  void set_zorder(double z) { zorder_ = z; }
  double zorder() const { return zorder_; }
  void set_font_file(std::string path) { font_file_ = std::move(path); }
  const std::string& font_file() const { return font_file_; }
  struct Box {
    std::string facecolor = "black";
    double alpha = 0.45;
    double pad = 0.2;  // in units of the font size
    bool round = true;
  };
  void set_box(std::optional<Box> b) { box_ = std::move(b); }
  const std::optional<Box>& box() const { return box_; }
  std::pair<double, double> anchor() const { return {x_, y_}; }
  Axes* axes() const { return axes_; }

 private:
  Axes* axes_;
  double x_, y_;
  std::string text_;
  std::string color_ = "black";
  double size_pt_ = 10;
  bool visible_ = true;
  HAlign ha_ = HAlign::left;
  VAlign va_ = VAlign::bottom;
  double zorder_ = 3;
  std::string font_file_;
  std::optional<Box> box_;
};

}  // namespace plot
