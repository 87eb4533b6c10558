// Pointer position in an image window to image coordinates: pixel (from the
// window's top-left corner, y down) → axes fraction (0 at the left/bottom
// limit, 1 at the right/top) → data coordinates. The fractions are taken
// against the box the canvas drew the axes in (plot::Axes::drawn_box: the
// axes' place in the window, shrunk and centred for equal aspect), borders
// included, so a point converts to the image point drawn under it. No window
// needed.
#pragma once

#include <array>
#include <optional>
#include <utility>

#include "mp_window_mod/view_math.h"

namespace mpw {

using fraction_pair = std::array<std::optional<double>, 2>;

// (x, y, width, height) in window pixels, x and y of the top-left corner.
using axes_box = std::array<double, 4>;

// Each fraction nullopt when the pixel lies outside the box in its direction
// (or the box is empty in that direction).
fraction_pair pixel_to_fraction(double fig_X, double fig_Y, const axes_box& box);

// Fractions to data coordinates with the limits in display order, so an
// inverted axis maps the other way round.
std::array<double, 2> fraction_to_data(const view_limits& lim, double frac_x, double frac_y);

// (true, [x, y]) inside the box in both directions, else (false, [none, none]).
std::pair<bool, fraction_pair> pixel_to_data(double fig_X, double fig_Y, const axes_box& box,
                                             const view_limits& lim);

// One motion step of a drag from the stored position (prev) to the event's
// (x, y), both points converted with the same box and limits.
struct drag_result {
  int dx = 0, dy = 0;                   // pixel step
  std::optional<double> dx_g, dy_g;     // image step; none unless both points are inside
  std::optional<double> x_g, y_g;       // the current point; none when it is outside
  bool both_inside() const { return dx_g.has_value(); }
};
drag_result drag_step(int prev_x, int prev_y, int x, int y, const axes_box& box, const view_limits& lim);

}  // namespace mpw
