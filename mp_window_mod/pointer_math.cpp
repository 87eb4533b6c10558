#include "mp_window_mod/pointer_math.h"

namespace mpw {

fraction_pair pixel_to_fraction(double fig_X, double fig_Y, int width, int height, double margin) {
  const double pos_x = fig_X / width;
  const double pos_y = fig_Y / height;
  const double m = margin;
  const double rate = 1.0 / (1.0 - 2.0 * m);
  fraction_pair out;
  if (m <= pos_x && pos_x <= 1.0 - m) out[0] = (pos_x - m) * rate;
  if (m <= pos_y && pos_y <= 1.0 - m) out[1] = 1.0 - (pos_y - m) * rate;
  return out;
}

std::array<double, 2> fraction_to_data(const view_limits& lim, double frac_x, double frac_y) {
  const auto [x0, x1] = lim.x;
  const auto [y0, y1] = lim.y;
  return {(x1 - x0) * frac_x + x0, (y1 - y0) * frac_y + y0};
}

std::pair<bool, fraction_pair> pixel_to_data(double fig_X, double fig_Y, int width, int height, double margin,
                                             const view_limits& lim) {
  const auto f = pixel_to_fraction(fig_X, fig_Y, width, height, margin);
  if (!f[0] || !f[1]) return {false, {}};
  const auto p = fraction_to_data(lim, *f[0], *f[1]);
  return {true, {p[0], p[1]}};
}

drag_result drag_step(int prev_x, int prev_y, int x, int y, int width, int height, double margin,
                      const view_limits& lim) {
  drag_result r;
  r.dx = x - prev_x;
  r.dy = y - prev_y;
  const auto [in1, p1] = pixel_to_data(x, y, width, height, margin, lim);
  const auto [in2, p2] = pixel_to_data(x - r.dx, y - r.dy, width, height, margin, lim);
  if (in1 && in2) {
    r.dx_g = *p1[0] - *p2[0];
    r.dy_g = *p1[1] - *p2[1];
  }
  if (in1) {
    r.x_g = p1[0];
    r.y_g = p1[1];
  }
  return r;
}

}  // namespace mpw
