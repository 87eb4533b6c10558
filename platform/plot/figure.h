// Figure and Axes of the plotting canvas: a figure of a size in inches at a
// resolution in dots per inch, holding axes placed in figure fractions. Pure
// data: rendering is render.h, the Tk widget is figure_canvas.h.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "platform/plot/artists.h"

namespace plot {

class Figure;

// The figure resolution of every image window: a 10 × 11 inch figure is then
// 800 × 880 pixels and fits a 1920 × 1080 screen with its frame.
inline constexpr double default_dpi = 80.0;

class Axes {
 public:
  Axes(Figure* fig, std::array<double, 4> rect) : fig_(fig), rect_(rect) {}

  // (left, bottom, width, height) in figure fractions.
  void set_position(std::array<double, 4> rect) { rect_ = rect; }
  std::array<double, 4> get_position() const { return rect_; }

  // Limits as (first, second); second < first shows the axis inverted.
  void set_xlim(double first, double second) { xlim_ = {first, second}; }
  void set_ylim(double first, double second) { ylim_ = {first, second}; }
  std::pair<double, double> get_xlim() const { return xlim_; }
  std::pair<double, double> get_ylim() const { return ylim_; }

  // Axis lines, ticks and labels.
  void set_axis_on(bool on) { axis_on_ = on; }
  bool axis_on() const { return axis_on_; }
  // Equal aspect, met by shrinking the drawn box (centred in the position).
  void set_aspect_equal(bool eq) { aspect_equal_ = eq; }
  bool aspect_equal() const { return aspect_equal_; }
  void set_autoscale(bool on) { autoscale_ = on; }
  bool autoscale() const { return autoscale_; }
  // The canvas's own interactive navigation for this axes.
  void set_navigate(bool on) { navigate_ = on; }
  bool get_navigate() const { return navigate_; }
  void set_grid(bool on) { grid_ = on; }
  bool grid() const { return grid_; }
  // Logarithmic axis scales: only recorded (the canvas's scale keys toggle
  // them); rendering stays linear.
  void set_xscale_log(bool on) { xscale_log_ = on; }
  bool xscale_log() const { return xscale_log_; }
  void set_yscale_log(bool on) { yscale_log_ = on; }
  bool yscale_log() const { return yscale_log_; }

  std::shared_ptr<ImageArtist> add_image();
  std::shared_ptr<TextArtist> add_text(double x, double y);
  const std::vector<std::shared_ptr<ImageArtist>>& images() const { return images_; }
  const std::vector<std::shared_ptr<TextArtist>>& texts() const { return texts_; }
  // Removes every artist (limits and switches stay).
  void clear();

  // The box the axes are drawn in, in figure pixels from the top-left corner
  // (x, y, width, height), for a figure of width × height pixels: the position
  // box, shrunk and centred for equal aspect.
  std::array<double, 4> drawn_box(double width, double height) const;

  Figure* figure() const { return fig_; }

 private:
  Figure* fig_;
  std::array<double, 4> rect_;
  std::pair<double, double> xlim_{0.0, 1.0};
  std::pair<double, double> ylim_{0.0, 1.0};
  bool axis_on_ = true;
  bool aspect_equal_ = false;
  bool autoscale_ = true;
  bool navigate_ = true;
  bool grid_ = false;
  bool xscale_log_ = false;
  bool yscale_log_ = false;
  std::vector<std::shared_ptr<ImageArtist>> images_;
  std::vector<std::shared_ptr<TextArtist>> texts_;
};

class Figure {
 public:
  Figure(double width_in, double height_in, double dpi = default_dpi)
      : w_in_(width_in), h_in_(height_in), dpi_(dpi) {}

  Axes& add_axes(std::array<double, 4> rect);
  const std::vector<std::unique_ptr<Axes>>& axes() const { return axes_; }

  double dpi() const { return dpi_; }
  std::pair<double, double> size_inches() const { return {w_in_, h_in_}; }
  void set_size_inches(double w, double h) { w_in_ = w; h_in_ = h; }
  int width_px() const;
  int height_px() const;
  void set_constrained_layout(bool on) { constrained_ = on; }
  bool constrained_layout() const { return constrained_; }

 private:
  double w_in_, h_in_, dpi_;
  bool constrained_ = false;
  std::vector<std::unique_ptr<Axes>> axes_;
};

}  // namespace plot
