// Zoom about the view centre and pan, both kept inside the slot's full
// extent; the view itself lives in the axes and is read anew at every step.
#include <stdexcept>

#include "mp_window_mod/mp_window_mod.h"
#include "mp_window_mod/view_math.h"

namespace {

// The pairs keep the order the axes give, so an inverted axis arrives with first greater than
// second.
mpw::view_limits limits_of(const plot::Axes& ax) { return {ax.get_xlim(), ax.get_ylim()}; }

// Sets the limits without a redraw; callers that want the change shown call refresh afterwards.
void set_limits(plot::Axes& ax, const mpw::view_limits& v) {
  ax.set_xlim(v.x.first, v.x.second);
  ax.set_ylim(v.y.first, v.y.second);
}

}  // namespace

// Throws for an invalid slot before anything is changed. The full extent has to be stored before
// reset_view runs, because the reset shows whatever _full_extent returns.
void mp_window_mod::init_zoom_pan(int w_num, std::optional<extent> full_extent, double base_scale, double min_div,
                                  bool bind_events) {
  if (!valid_slot(w_num)) throw std::runtime_error("no window to set up zoom for in slot " + std::to_string(w_num));
  const auto s = static_cast<size_t>(w_num);
  if (full_extent) full_extent_list[s] = *full_extent;
  // Scale and minimum division are single members shared by the slots, so the latest call sets
  // them for all.
  zoom_base_scale = base_scale;
  zoom_min_div = min_div;
  zoom_enabled[s] = true;
  plot::Axes& ax = axes_of(w_num);
  // With no extent given, the first image's extent is taken, or the current limits if the axes
  // hold no image.
  if (!full_extent) {
    if (!ax.images().empty()) full_extent_list[s] = ax.images().front()->get_extent();
    else full_extent_list[s] = mpw::as_extent(limits_of(ax));
  }
  reset_view(w_num);
  ax.set_navigate(false);
  if (bind_events) {
    // The handlers look up the focused slot when they run, so one binding serves whichever slot
    // has the focus. They capture this, so the object must outlive the binding.
    set_mouse_wheel_func([this] { _on_wheel_zoom(); });
    set_mouse_L_drag_func([this] { _on_left_drag_pan(); });
    set_mouse_L_Dclick_func([this] { _on_left_double_click_reset(); });
  }
}

// Without a stored extent the current limits stand in for it.
mp_window_mod::extent mp_window_mod::_full_extent(int w_num) {
  if (valid_slot(w_num) && full_extent_list[static_cast<size_t>(w_num)])
    return *full_extent_list[static_cast<size_t>(w_num)];
  return mpw::as_extent(limits_of(axes_of(w_num)));
}

void mp_window_mod::reset_view(int w_num) {
  const auto [fxmin, fxmax, fymin, fymax] = _full_extent(w_num);
  set_limits(axes_of(w_num), {{fxmin, fxmax}, {fymin, fymax}});
  refresh(w_num);
}

// The midpoint does not depend on axis direction: limits 512 and 0 give 256, as 0 and 512 do.
std::pair<double, double> mp_window_mod::_view_center(int w_num) {
  const auto v = limits_of(axes_of(w_num));
  return {(v.x.first + v.x.second) / 2.0, (v.y.first + v.y.second) / 2.0};
}

std::pair<bool, bool> mp_window_mod::_axis_orientation(const plot::Axes& ax) {
  return mpw::orientation(limits_of(ax));
}

// An invalid or disabled slot is ignored, but an enabled one with no stored extent throws, where
// the wheel handler falls back to the current limits.
void mp_window_mod::zoom_wheel_center(int w_num, double delta) {
  if (!valid_slot(w_num) || !zoom_enabled[static_cast<size_t>(w_num)]) return;
  plot::Axes& ax = axes_of(w_num);
  const auto& stored = full_extent_list[static_cast<size_t>(w_num)];
  if (!stored) throw std::runtime_error("no full extent stored for slot " + std::to_string(w_num));
  const auto next = mpw::zoom_center_step(limits_of(ax), *stored, delta, zoom_base_scale, zoom_min_div);
  // No result means no step to make: the limits stay and nothing is redrawn.
  if (!next) return;
  set_limits(ax, *next);
  refresh(w_num);
}

// Needs axes in the slot but not zoom_enabled, and leaves the redraw to the caller.
void mp_window_mod::pan_by(int w_num, double dx, double dy, double speed) {
  if (!valid_slot(w_num) || ax_list[static_cast<size_t>(w_num)] == nullptr) return;
  plot::Axes& ax = *ax_list[static_cast<size_t>(w_num)];
  set_limits(ax, mpw::pan_step(limits_of(ax), _full_extent(w_num), dx, dy, speed));
}

void mp_window_mod::_on_wheel_zoom() {
  const int w_num = get_focus_now();
  if (!valid_slot(w_num) || !zoom_enabled[static_cast<size_t>(w_num)]) return;
  plot::Axes& ax = axes_of(w_num);
  const auto next = mpw::zoom_center_step(limits_of(ax), _full_extent(w_num), mouse_wheel, zoom_base_scale, zoom_min_div);
  if (!next) return;
  set_limits(ax, *next);
  refresh(w_num);
}

void mp_window_mod::_on_left_drag_pan() {
  const int w_num = get_focus_now();
  if (!valid_slot(w_num) || !zoom_enabled[static_cast<size_t>(w_num)]) return;
  // Both drag distances must be present before either is dereferenced.
  if (!mouse_L_drag_x_g || !mouse_L_drag_y_g) return;
  plot::Axes& ax = axes_of(w_num);
  set_limits(ax, mpw::drag_pan_step(limits_of(ax), _full_extent(w_num), *mouse_L_drag_x_g, *mouse_L_drag_y_g));
  refresh(w_num);
}

// Does not ask for zoom_enabled; in a slot with no stored extent it sets the current limits again.
void mp_window_mod::_on_left_double_click_reset() {
  const int w_num = get_focus_now();
  if (!valid_slot(w_num)) return;
  reset_view(w_num);
}
