// mp_window_mod: the manager of the numbered image windows. It keeps a fixed
// table of slots; each open slot holds a Tk toplevel of the main window with
// one figure (one axes) on a canvas widget that fills it. It binds the
// windows' mouse, wheel, key, focus and close events, stores their data in
// the event members below and calls the callback registered for each kind of
// event; it converts pointer positions to image coordinates, and zooms about
// the view centre or pans, both kept inside the slot's full extent.
//
// Ownership: the manager owns every slot's window, figure, axes (through the
// figure) and canvas. The entries of a closed slot stay in the tables until
// the slot is opened again. The interpreter must outlive the manager.
//
// Slot numbers: 0 … num − 1. A negative slot (the focused slot is −1 when no
// image window has the focus) is treated as a free slot by every operation;
// a slot of num or more throws std::out_of_range.
//
// Threads: Tk event loop (main) thread only. The constructor creates no Tk
// window, so the manager may be built before the main window is shown.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/plot/figure.h"

namespace tk {
class Interp;
}
namespace plot {
class FigureCanvas;
}

// The parts of a Tk event that the handlers read (%x %y %D %K %W).
struct window_event {
  int x = 0;
  int y = 0;
  int delta = 0;
  std::string keysym;
  std::string widget;
};

class mp_window_mod {
 public:
  // A callback of the image windows' pointer and key events; empty = unset.
  using event_func = std::function<void()>;
  // The close notice's callback: with the slot number, or without it.
  using close_func = std::variant<std::monostate, std::function<void(int)>, std::function<void()>>;
  using extent = std::array<double, 4>;  // (xmin, xmax, ymin, ymax) of a full extent

  // Per-slot tables (num entries each).
  std::vector<std::string> frame_list;  // Tk path of the slot's toplevel; "" = free (the occupancy test)
  std::vector<std::shared_ptr<plot::Figure>> fig_list;
  std::vector<plot::Axes*> ax_list;  // owned by the figure; nullptr until the slot first opens
  std::vector<std::shared_ptr<plot::FigureCanvas>> canv_list;
  // The margin the slot's axes were placed with (0.1 at opening, 0.0 once an
  // image is bound). The pointer conversion reads the axes' drawn box itself.
  std::vector<double> margin_list;
  std::vector<bool> zoom_enabled;
  double zoom_base_scale = 1.2;
  double zoom_min_div = 1000000.0;
  std::vector<std::optional<extent>> full_extent_list;
  int focus_window = -1;

  // Event members: one set for the whole manager, not one per window.
  int mouse_x = -1;
  int mouse_y = -1;
  std::optional<double> mouse_x_g;
  std::optional<double> mouse_y_g;
  int mouse_L_drag_x = 0;
  int mouse_L_drag_y = 0;
  std::optional<double> mouse_L_drag_x_g = 0.0;
  std::optional<double> mouse_L_drag_y_g = 0.0;
  int mouse_C_drag_x = 0;
  int mouse_C_drag_y = 0;
  std::optional<double> mouse_C_drag_x_g = 0.0;
  std::optional<double> mouse_C_drag_y_g = 0.0;
  int mouse_C_drag_release_x = 0;
  int mouse_C_drag_release_y = 0;
  int mouse_R_drag_x = 0;
  int mouse_R_drag_y = 0;
  std::optional<double> mouse_R_drag_x_g = 0.0;
  std::optional<double> mouse_R_drag_y_g = 0.0;
  int mouse_wheel = 0;
  int closed_window = -1;
  std::string keyboard_code;

  // Callback members.
  event_func event_mouse_L_click_func;
  event_func event_mouse_C_click_func;
  event_func event_mouse_R_click_func;
  event_func event_mouse_C_release_func;
  event_func event_mouse_wheel_func;
  event_func event_mouse_move_Lb_func;
  event_func event_mouse_move_Cb_func;
  event_func event_mouse_move_Rb_func;
  event_func event_mouse_L_Dclick_func;
  event_func event_key_press_func;
  close_func event_window_close;

  std::vector<bool> _closing_by_code;
  std::vector<bool> _closed_by_user;
  std::vector<bool> _close_notified;

  // --- slots and lifecycle ---------------------------------------------------
  // Prints "初期化処理実行", makes num free slots and switches off the
  // plotting canvas's own key actions process-wide.
  mp_window_mod(tk::Interp& interp, int num);
  // Destroys the windows still open (without close notices) and removes the
  // manager's Tcl commands.
  ~mp_window_mod();
  mp_window_mod(const mp_window_mod&) = delete;
  mp_window_mod& operator=(const mp_window_mod&) = delete;

  // Opens a window of w_x × w_y inches into w_num (or the lowest free slot).
  // Returns the slot, −1 when no slot is free, −2 when w_num is in use.
  int open(double w_x, double w_y, std::optional<int> w_num = std::nullopt, double margin = 0.1);
  // Destroys the slot's window without a close notice; nothing for a free slot.
  void close_s_window(int w_num);
  // The <Destroy> handling (also run for every child widget of a window).
  void s_window_callback(const window_event& event);
  // The close box (WM_DELETE_WINDOW) of the slot's window.
  void _on_wm_delete(int w_num);
  void set_on_close_callback(std::function<void(int)> func);
  void set_on_close_callback(std::function<void()> func);
  void set_on_close_callback(std::nullptr_t);
  // The slot's axes / figure when it is open, else nullptr (the "−1" answer).
  plot::Axes* get_ax(int w_num);
  std::shared_ptr<plot::Figure> get_fig(int w_num);

  // --- pointer coordinates ---------------------------------------------------
  // Sets the slot's limits, each nullopt keeping the current value; returns
  // [x_min, x_max, y_min, y_max] as applied. Never redraws.
  std::array<double, 4> set_lim_XY(int w_num, std::optional<double> lim_X_min = std::nullopt,
                                    std::optional<double> lim_X_max = std::nullopt,
                                    std::optional<double> lim_Y_min = std::nullopt,
                                    std::optional<double> lim_Y_max = std::nullopt);
  // Axes fractions to image coordinates with the slot's current limits.
  std::array<double, 2> get_ax_XY(int w_num, double data_x, double data_y);
  // Pixel position to axes fractions against the box the canvas draws the
  // slot's axes in at the window's current size (after the equal-aspect
  // shrink); each nullopt outside that box in its direction.
  std::array<std::optional<double>, 2> trans_ax_data(int w_num, double fig_X, double fig_Y);
  // (true, [x, y]) inside the drawn box in both directions, else (false, [none, none]).
  std::pair<bool, std::array<std::optional<double>, 2>> get_ax_XY_g(int w_num, double fig_X, double fig_Y);

  // Renders the slot's figure now when the slot is open, else nothing.
  void refresh(int w_num);

  // --- focus -----------------------------------------------------------------
  void s_window_focus(const window_event& event);
  int get_focus_now() const { return focus_window; }

  // ([width, height], [x, y]) as the texts of the window's Tk geometry.
  // Throws for a free slot.
  std::pair<std::array<std::string, 2>, std::array<std::string, 2>> get_window_size(int num);

  // --- callback setters (an empty function unsets) ---------------------------
  void set_mouse_L_click_func(event_func func);
  void set_mouse_C_click_func(event_func func);
  void set_mouse_R_click_func(event_func func);
  void set_mouse_R_release_func(event_func func);  // fills event_mouse_C_release_func
  void set_mouse_wheel_func(event_func func);
  void set_mouse_L_drag_func(event_func func);
  void set_mouse_C_drag_func(event_func func);
  void set_mouse_R_drag_func(event_func func);
  void set_mouse_L_Dclick_func(event_func func);
  void set_keyboard_press_func(event_func func);
  void set_subwindow_close_fun(std::function<void(int)> func);
  void set_subwindow_close_fun(std::function<void()> func);
  void set_subwindow_close_fun(std::nullptr_t);

  // --- event handlers (called from the windows' bindings) --------------------
  void s_window_mouse_L_click(const window_event& event);
  void s_window_mouse_C_click(const window_event& event);
  void s_window_mouse_R_click(const window_event& event);
  void s_window_mouse_C_release(const window_event& event);
  void s_window_mouse_wheel(const window_event& event);
  void s_window_mouse_L_drag(const window_event& event);
  void s_window_mouse_C_drag(const window_event& event);
  void s_window_mouse_R_drag(const window_event& event);
  void s_window_mouse_LD_click(const window_event& event);
  void s_window_key_press(const window_event& event);
  void s_window_mouse_enter(const window_event& event);

  // --- window utilities (each throws for a free slot, except raise) ----------
  void s_window_reset_size(int num, double wide, double height);
  void s_window_reset_position(int num, double pos_x, double pos_y);
  void s_window_raise(int num, bool force_focus = true, bool flash_topmost = false);
  void s_window_reset_title(int num, const std::string& title_name);

  // --- zoom and pan ----------------------------------------------------------
  void init_zoom_pan(int w_num, std::optional<extent> full_extent = std::nullopt, double base_scale = 1.2,
                     double min_div = 1000000.0, bool bind_events = false);
  std::pair<double, double> _view_center(int w_num);
  extent _full_extent(int w_num);
  void reset_view(int w_num);
  void _on_wheel_zoom();
  void _on_left_drag_pan();
  void _on_left_double_click_reset();
  // One zoom step about the view centre: in for delta > 0, else out.
  void zoom_wheel_center(int w_num, double delta);
  // (xinv, yinv): whether each axis runs from a larger to a smaller limit.
  static std::pair<bool, bool> _axis_orientation(const plot::Axes& ax);
  // Moves the view by (dx, dy) × speed image units, inside the full extent,
  // keeping each axis's direction. Does not redraw.
  void pan_by(int w_num, double dx, double dy, double speed = 1.0);

  // Whether w_num names an open slot (false for a negative slot).
  bool is_open(int w_num) const;
  int num_slots() const { return static_cast<int>(frame_list.size()); }

 private:
  // Throws std::out_of_range for w_num >= num; false for a negative slot.
  bool valid_slot(int w_num) const;
  // The open slot's toplevel; throws std::runtime_error for a free slot.
  const std::string& window_of(int w_num) const;
  plot::Axes& axes_of(int w_num) const;
  // The box (x, y, width, height) in window pixels that the slot's axes are
  // drawn in at the window's current size and the current limits.
  std::array<double, 4> drawn_axes_box(int w_num, std::array<int, 2> size);
  // The slot's margin box (x, y, width, height): m × size in from each edge.
  std::array<double, 4> margin_box(int w_num, std::array<int, 2> size);
  // The slot's window size in pixels, as get_window_size reports it now.
  std::array<int, 2> window_pixels(int w_num);
  void print_frame_list() const;
  // Callback or the "not set" message.
  static void finish(const event_func& func);
  // The press handlers' conversion; false when the focused slot has no window.
  bool store_pointer_g(int x, int y);
  struct drag_members {
    int& dx;
    int& dy;
    std::optional<double>& dx_g;
    std::optional<double>& dy_g;
    bool sums_release;  // the middle button also adds up its steps
  };
  // The three drag handlers; false when the focused slot has no window.
  bool drag(const window_event& event, drag_members m);
  void bind_window(const std::string& top, int slot);

  tk::Interp& interp_;
  std::string cmd_;  // prefix of this manager's Tcl commands
  std::vector<std::string> commands_;
};
