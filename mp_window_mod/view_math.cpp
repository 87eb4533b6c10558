/*
 * Computes new axis limits for zooming and panning from the current view and the full extent,
 * keeping no state of its own. Zooming scales both axes about the centre and then cuts each side,
 * while the two pans shift the limits and push them back with their size kept.
 */
#include "mp_window_mod/view_math.h"

#include <algorithm>

namespace mpw {

std::optional<view_limits> zoom_center_step(const view_limits& view, const extent& full, double delta,
                                            double base_scale, double min_div) {
  const auto [fxmin, fxmax, fymin, fymax] = full;
  const auto [xmin, xmax] = view.x;
  const auto [ymin, ymax] = view.y;
  // The signed size: on an inverted axis it is negative, so the step is
  // refused there rather than flipping the axis.
  const double w = xmax - xmin;
  const double h = ymax - ymin;
  const double s = delta > 0 ? 1.0 / base_scale : base_scale;
  const double nw = w * s;
  const double nh = h * s;
  const double min_w = (fxmax - fxmin) / min_div;
  const double min_h = (fymax - fymin) / min_div;
  if (nw < min_w || nh < min_h) return std::nullopt;
  const double cx = (xmin + xmax) / 2.0;
  const double cy = (ymin + ymax) / 2.0;
  // With extent 0 to 100, view 0 to 50 and base_scale 1.2, zooming out gives −5 to 55, cut to 0 to
  // 55.
  return view_limits{{std::max(fxmin, cx - nw / 2.0), std::min(fxmax, cx + nw / 2.0)},
                     {std::max(fymin, cy - nh / 2.0), std::min(fymax, cy + nh / 2.0)}};
}

namespace {

// One axis of a pan: lo ≤ hi on entry and exit.
std::pair<double, double> pan_axis(double lo, double hi, double fmin, double fmax) {
  if (fmax < fmin) std::swap(fmin, fmax);
  const double span = hi - lo;
  // Past this return the span is smaller than the extent, so pushing off one edge cannot cross the
  // other.
  if (span >= fmax - fmin) return {fmin, fmax};
  if (lo < fmin) {
    lo = fmin;
    hi = lo + span;
  }
  if (hi > fmax) {
    hi = fmax;
    lo = hi - span;
  }
  return {lo, hi};
}

std::pair<double, double> drag_axis(double lo, double hi, double fmin, double fmax) {
  const double span = hi - lo;
  // Signed spans let an inverted axis work with an equally inverted extent: (90, −10) in (100, 0)
  // has span −100 and returns to (100, 0).
  if (lo < fmin) {
    lo = fmin;
    hi = fmin + span;
  }
  if (hi > fmax) {
    lo = fmax - span;
    hi = fmax;
  }
  return {lo, hi};
}

}  // namespace

view_limits pan_step(const view_limits& view, const extent& full, double dx, double dy, double speed) {
  const auto [xinv, yinv] = orientation(view);
  // Limits are put in ascending order for pan_axis and swapped back on return, which keeps an
  // inverted axis inverted.
  const auto [xmin, xmax] = xinv ? std::pair{view.x.second, view.x.first} : view.x;
  const auto [ymin, ymax] = yinv ? std::pair{view.y.second, view.y.first} : view.y;
  const double ddx = dx * speed;
  const double ddy = dy * speed;
  const auto [nxmin, nxmax] = pan_axis(xmin - ddx, xmax - ddx, full[0], full[1]);
  const auto [nymin, nymax] = pan_axis(ymin - ddy, ymax - ddy, full[2], full[3]);
  return {xinv ? std::pair{nxmax, nxmin} : std::pair{nxmin, nxmax},
          yinv ? std::pair{nymax, nymin} : std::pair{nymin, nymax}};
}

view_limits drag_pan_step(const view_limits& view, const extent& full, double dx, double dy) {
  return {drag_axis(view.x.first - dx, view.x.second - dx, full[0], full[1]),
          drag_axis(view.y.first - dy, view.y.second - dy, full[2], full[3])};
}

}  // namespace mpw
