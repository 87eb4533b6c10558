/*
 * Pixels become image coordinates in two stages, a fraction of the drawn box and then a linear map
 * between the axis limits. A drag step sends both its end points through that path, and points
 * outside come back as empty optionals.
 */
#include "mp_window_mod/pointer_math.h"

namespace mpw {

fraction_pair pixel_to_fraction(double fig_X, double fig_Y, const axes_box& box) {
  const auto [bx, by, bw, bh] = box;
  fraction_pair out;
  if (bw > 0 && bx <= fig_X && fig_X <= bx + bw) out[0] = (fig_X - bx) / bw;
  // The flip makes the fraction grow upward.
  if (bh > 0 && by <= fig_Y && fig_Y <= by + bh) out[1] = 1.0 - (fig_Y - by) / bh;
  return out;
}

std::array<double, 2> fraction_to_data(const view_limits& lim, double frac_x, double frac_y) {
  const auto [x0, x1] = lim.x;
  const auto [y0, y1] = lim.y;
  return {(x1 - x0) * frac_x + x0, (y1 - y0) * frac_y + y0};
}

std::pair<bool, fraction_pair> pixel_to_data(double fig_X, double fig_Y, const axes_box& box,
                                             const view_limits& lim) {
  const auto f = pixel_to_fraction(fig_X, fig_Y, box);
  if (!f[0] || !f[1]) return {false, {}};
  const auto p = fraction_to_data(lim, *f[0], *f[1]);
  return {true, {p[0], p[1]}};
}

drag_result drag_step(int prev_x, int prev_y, int x, int y, const axes_box& box, const view_limits& lim) {
  drag_result r;
  r.dx = x - prev_x;
  r.dy = y - prev_y;
  const auto [in1, p1] = pixel_to_data(x, y, box, lim);
  const auto [in2, p2] = pixel_to_data(x - r.dx, y - r.dy, box, lim);
  if (in1 && in2) {
    r.dx_g = *p1[0] - *p2[0];
    r.dy_g = *p1[1] - *p2[1];
  }
  // The position needs only the current point inside, so a drag re-entering the box yields a point
  // but no image step.
  if (in1) {
    r.x_g = p1[0];
    r.y_g = p1[1];
  }
  return r;
}

}  // namespace mpw
