// Zoom and pan on plain axis limits: the arithmetic of the image windows'
// zoom and pan, without a window, so that it is tested on numbers alone.
#pragma once

#include <array>
#include <optional>
#include <utility>

namespace mpw {

// An axes' view: x limits and y limits as (first, second); an axis whose
// second limit is below its first is shown inverted.
struct view_limits {
  std::pair<double, double> x;
  std::pair<double, double> y;
  bool operator==(const view_limits&) const = default;
};

// (xmin, xmax, ymin, ymax) of the span a view must stay within.
using extent = std::array<double, 4>;

// (first x, second x, first y, second y) of a view, the shape of an extent.
inline extent as_extent(const view_limits& v) { return {v.x.first, v.x.second, v.y.first, v.y.second}; }

// (xinv, yinv).
inline std::pair<bool, bool> orientation(const view_limits& v) {
  return {v.x.second < v.x.first, v.y.second < v.y.first};
}

// One zoom step about the centre of the view: in (size / base_scale) when
// delta > 0, out (size × base_scale) otherwise. The full extent is used in
// the order given. Each side is cut at the extent on its own, so the view is
// not shifted back. nullopt when the new width or height would be below the
// extent's width or height / min_div: the step is refused.
std::optional<view_limits> zoom_center_step(const view_limits& view, const extent& full, double delta,
                                            double base_scale, double min_div);

// The view moved by (dx, dy) × speed against the pointer (a positive dx shows
// smaller x), kept inside the full extent (each pair sorted first) with its
// size, each axis keeping its direction. A view at least as large as the
// extent in one direction becomes the extent in that direction.
view_limits pan_step(const view_limits& view, const extent& full, double dx, double dy, double speed);

// The optional built-in left-drag pan: the limits in the order read and the
// extent unsorted, first pushed back inside the left (bottom) edge, then the
// right (top) edge.
view_limits drag_pan_step(const view_limits& view, const extent& full, double dx, double dy);

}  // namespace mpw
