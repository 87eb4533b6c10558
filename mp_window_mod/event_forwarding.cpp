// Event forwarding of the image windows: each handler stores its event data
// in the manager's members and then calls its callback with no arguments;
// focus tracking; pixel to image coordinates.
#include <iostream>
#include <string>

#include "mp_window_mod/mp_window_mod.h"
#include "mp_window_mod/pointer_math.h"

namespace {

mpw::view_limits limits_of(const plot::Axes& ax) { return {ax.get_xlim(), ax.get_ylim()}; }

}  // namespace

std::array<double, 4> mp_window_mod::set_lim_XY(int w_num, std::optional<double> lim_X_min,
                                                std::optional<double> lim_X_max, std::optional<double> lim_Y_min,
                                                std::optional<double> lim_Y_max) {
  plot::Axes& ax = axes_of(w_num);
  const auto [x0, x1] = ax.get_xlim();
  const auto [y0, y1] = ax.get_ylim();
  const std::array<double, 4> lim{lim_X_min.value_or(x0), lim_X_max.value_or(x1), lim_Y_min.value_or(y0),
                                  lim_Y_max.value_or(y1)};
  ax.set_xlim(lim[0], lim[1]);
  ax.set_ylim(lim[2], lim[3]);
  return lim;
}

std::array<double, 2> mp_window_mod::get_ax_XY(int w_num, double data_x, double data_y) {
  const auto lim = set_lim_XY(w_num);
  return mpw::fraction_to_data({{lim[0], lim[1]}, {lim[2], lim[3]}}, data_x, data_y);
}

std::array<int, 2> mp_window_mod::window_pixels(int w_num) {
  // Read afresh each time, so a resize counts from the next event on.
  const auto size = get_window_size(w_num).first;
  return {std::stoi(size[0]), std::stoi(size[1])};
}

std::array<double, 4> mp_window_mod::drawn_axes_box(int w_num, std::array<int, 2> size) {
  // The box the renderer draws the axes in, with the limits in force now.
  return axes_of(w_num).drawn_box(size[0], size[1]);
}

std::array<double, 4> mp_window_mod::margin_box(int w_num, std::array<int, 2> size) {
  const double W = size[0], H = size[1];
  const double m = margin_list[static_cast<size_t>(w_num)];
  return {m * W, m * H, (1 - 2 * m) * W, (1 - 2 * m) * H};
}

std::array<std::optional<double>, 2> mp_window_mod::trans_ax_data(int w_num, double fig_X, double fig_Y) {
  return mpw::pixel_to_fraction(fig_X, fig_Y, drawn_axes_box(w_num, window_pixels(w_num)));
}

std::pair<bool, std::array<std::optional<double>, 2>> mp_window_mod::get_ax_XY_g(int w_num, double fig_X,
                                                                                 double fig_Y) {
  const auto f = trans_ax_data(w_num, fig_X, fig_Y);
  if (!f[0] || !f[1]) return {false, {}};
  const auto p = get_ax_XY(w_num, *f[0], *f[1]);
  return {true, {p[0], p[1]}};
}

void mp_window_mod::finish(const event_func& func) {
  if (func) func();
  else std::cout << "コールバック関数未設定" << std::endl;
}

bool mp_window_mod::store_pointer_g(int x, int y) {
  // With no focused window the event ends here, after its pixel position
  // was stored, and no callback runs.
  const int w = get_focus_now();
  if (!is_open(w)) return false;
  const auto [inside, point] = get_ax_XY_g(w, x, y);
  mouse_x_g = inside ? point[0] : std::nullopt;
  mouse_y_g = inside ? point[1] : std::nullopt;
  return true;
}

void mp_window_mod::s_window_mouse_L_click(const window_event& event) {
  mouse_x = event.x;
  mouse_y = event.y;
  if (!store_pointer_g(event.x, event.y)) return;
  finish(event_mouse_L_click_func);
}

void mp_window_mod::s_window_mouse_C_click(const window_event& event) {
  mouse_x = event.x;
  mouse_y = event.y;
  mouse_C_drag_release_x = 0;
  mouse_C_drag_release_y = 0;
  if (!store_pointer_g(event.x, event.y)) return;
  finish(event_mouse_C_click_func);
}

void mp_window_mod::s_window_mouse_R_click(const window_event& event) {
  mouse_x = event.x;
  mouse_y = event.y;
  if (!store_pointer_g(event.x, event.y)) return;
  finish(event_mouse_R_click_func);
}

void mp_window_mod::s_window_mouse_LD_click(const window_event& event) {
  mouse_x = event.x;
  mouse_y = event.y;
  if (!store_pointer_g(event.x, event.y)) return;
  finish(event_mouse_L_Dclick_func);
}

void mp_window_mod::s_window_mouse_C_release(const window_event&) { finish(event_mouse_C_release_func); }

void mp_window_mod::s_window_mouse_wheel(const window_event& event) {
  mouse_x = event.x;
  mouse_y = event.y;
  if (!store_pointer_g(event.x, event.y)) return;
  mouse_wheel = event.delta;
  finish(event_mouse_wheel_func);
}

bool mp_window_mod::drag(const window_event& event, drag_members m) {
  m.dx = event.x - mouse_x;
  m.dy = event.y - mouse_y;
  mouse_x = event.x;
  mouse_y = event.y;
  const int w = get_focus_now();
  if (!is_open(w)) return false;
  // Both points of the step are converted with the size and limits in force
  // now, so a zoom between two motion events does not show up as a step.
  const auto size = window_pixels(w);
  const int prev_x = event.x - m.dx, prev_y = event.y - m.dy;
  const auto step = mpw::drag_step(prev_x, prev_y, event.x, event.y, drawn_axes_box(w, size), limits_of(axes_of(w)));
  m.dx_g = step.dx_g;
  m.dy_g = step.dy_g;
  // The release sums carry a middle drag's windowing, which works on pixel
  // steps, to the other slices of the series: they count every step the
  // shown slice took inside the margin box (the whole window once an image
  // is bound), also over the bands beside an equal-aspect picture, so that
  // every slice ends with the same window.
  const auto inside_margin = [box = margin_box(w, size)](int x, int y) {
    const auto f = mpw::pixel_to_fraction(x, y, box);
    return f[0] && f[1];
  };
  if (m.sums_release && inside_margin(prev_x, prev_y) && inside_margin(event.x, event.y)) {
    mouse_C_drag_release_x += mouse_C_drag_x;
    mouse_C_drag_release_y += mouse_C_drag_y;
  }
  mouse_x_g = step.x_g;
  mouse_y_g = step.y_g;
  return true;
}

void mp_window_mod::s_window_mouse_L_drag(const window_event& event) {
  if (drag(event, {mouse_L_drag_x, mouse_L_drag_y, mouse_L_drag_x_g, mouse_L_drag_y_g, false}))
    finish(event_mouse_move_Lb_func);
}

void mp_window_mod::s_window_mouse_C_drag(const window_event& event) {
  if (drag(event, {mouse_C_drag_x, mouse_C_drag_y, mouse_C_drag_x_g, mouse_C_drag_y_g, true}))
    finish(event_mouse_move_Cb_func);
}

void mp_window_mod::s_window_mouse_R_drag(const window_event& event) {
  if (drag(event, {mouse_R_drag_x, mouse_R_drag_y, mouse_R_drag_x_g, mouse_R_drag_y_g, false}))
    finish(event_mouse_move_Rb_func);
}

void mp_window_mod::s_window_key_press(const window_event& event) {
  keyboard_code = event.keysym;
  finish(event_key_press_func);
}

namespace {

// The lowest slot whose toplevel is the event's window, or −1: events of
// the canvas inside a window, or of any other window, name no slot.
int slot_of(const std::vector<std::string>& frame_list, const std::string& widget) {
  if (widget.empty()) return -1;
  for (size_t i = 0; i < frame_list.size(); ++i)
    if (frame_list[i] == widget) return static_cast<int>(i);
  return -1;
}

}  // namespace

void mp_window_mod::s_window_focus(const window_event& event) {
  std::cout << "子ウィンドウにフォーカスイン確認" << std::endl;
  std::cout << event.widget << std::endl;
  const int slot = slot_of(frame_list, event.widget);
  if (slot < 0) return;
  focus_window = slot;
  std::cout << "フォーカス:" << slot << std::endl;
}

void mp_window_mod::s_window_mouse_enter(const window_event& event) {
  std::cout << "mouse enter window!" << std::endl;
  std::cout << event.widget << std::endl;
  const int slot = slot_of(frame_list, event.widget);
  if (slot < 0) return;
  focus_window = slot;
  std::cout << "フォーカス:" << slot << std::endl;
}
