// Slots and lifecycle of the image windows: construction, opening, closing by
// code or by the close box, the <Destroy> handling with its one-shot close
// notice, the callback setters, redraw and the window utilities.
#include "mp_window_mod/mp_window_mod.h"

#include <tcl.h>

#include <iostream>
#include <regex>
#include <stdexcept>

#include "platform/plot/figure_canvas.h"
#include "platform/tk/interp.h"

namespace {

// Index 0 of objv is the command name, so event fields start at 1. A missing field and one that is
// not an integer throw alike.
int int_arg(Tcl_Interp* interp, std::span<Tcl_Obj* const> objv, size_t i) {
  int v = 0;
  if (i >= objv.size() || Tcl_GetIntFromObj(interp, objv[i], &v) != TCL_OK)
    throw std::invalid_argument("expected an integer event field");
  return v;
}

std::string str_arg(std::span<Tcl_Obj* const> objv, size_t i) {
  if (i >= objv.size()) throw std::invalid_argument("missing event field");
  return Tcl_GetString(objv[i]);
}

}  // namespace

// Creates num empty slots and the Tcl commands that lead window events to the member functions. No
// window exists until open is called. The command lambdas capture this, so the manager must
// outlive the commands; the destructor deletes them.
mp_window_mod::mp_window_mod(tk::Interp& interp, int num) : interp_(interp) {
  std::cout << "初期化処理実行" << std::endl;
  // Checked before the cast, since a negative number would turn into a huge unsigned size.
  if (num < 0) throw std::invalid_argument("negative number of window slots");
  const auto n = static_cast<size_t>(num);
  // The per-slot lists share one index and keep the length num; an empty path in frame_list marks
  // a free slot.
  frame_list.assign(n, "");
  fig_list.assign(n, nullptr);
  ax_list.assign(n, nullptr);
  canv_list.assign(n, nullptr);
  margin_list.assign(n, 0.0);
  zoom_enabled.assign(n, false);
  full_extent_list.assign(n, std::nullopt);
  _closing_by_code.assign(n, false);
  _closed_by_user.assign(n, false);
  _close_notified.assign(n, false);

  // No key typed in an image window may toggle the canvas's own axis
  // scales, grid or full screen.
  auto& keys = plot::rc_keymap();
  keys.xscale.clear();
  keys.yscale.clear();
  keys.grid.clear();
  keys.fullscreen.clear();

  // Every command name starts with this prefix, which the interpreter hands out as unique, so a
  // second manager does not replace the first one's commands.
  cmd_ = interp_.unique_name("::korvel_mpw");
  Tcl_Interp* raw = interp_.raw();
  // Each name is also kept in commands_, the list from which the destructor deletes them.
  auto add = [&](const std::string& suffix, tk::Command fn) {
    commands_.push_back(cmd_ + suffix);
    interp_.create_command(cmd_ + suffix, std::move(fn));
  };
  // Wraps a member function as a Tcl command whose single argument is the path of the widget the
  // event belongs to.
  auto widget_cmd = [this](void (mp_window_mod::*handler)(const window_event&)) {
    return [this, handler](std::span<Tcl_Obj* const> objv) -> tk::TclObj {
      window_event e;
      e.widget = str_arg(objv, 1);
      (this->*handler)(e);
      return {};
    };
  };
  // The same for pointer events, whose arguments are the x and y pixel position.
  auto xy_cmd = [this, raw](void (mp_window_mod::*handler)(const window_event&)) {
    return [this, raw, handler](std::span<Tcl_Obj* const> objv) -> tk::TclObj {
      window_event e;
      e.x = int_arg(raw, objv, 1);
      e.y = int_arg(raw, objv, 2);
      (this->*handler)(e);
      return {};
    };
  };
  add("_destroy", widget_cmd(&mp_window_mod::s_window_callback));
  add("_focus", widget_cmd(&mp_window_mod::s_window_focus));
  add("_enter", widget_cmd(&mp_window_mod::s_window_mouse_enter));
  // Takes a slot number rather than a widget path, because bind_window writes the slot into the
  // close box's script.
  add("_delete", [this, raw](std::span<Tcl_Obj* const> objv) -> tk::TclObj {
    _on_wm_delete(int_arg(raw, objv, 1));
    return {};
  });
  add("_Lclick", xy_cmd(&mp_window_mod::s_window_mouse_L_click));
  add("_Cclick", xy_cmd(&mp_window_mod::s_window_mouse_C_click));
  add("_Rclick", xy_cmd(&mp_window_mod::s_window_mouse_R_click));
  add("_LDclick", xy_cmd(&mp_window_mod::s_window_mouse_LD_click));
  add("_Ldrag", xy_cmd(&mp_window_mod::s_window_mouse_L_drag));
  add("_Cdrag", xy_cmd(&mp_window_mod::s_window_mouse_C_drag));
  add("_Rdrag", xy_cmd(&mp_window_mod::s_window_mouse_R_drag));
  add("_Crelease", [this](std::span<Tcl_Obj* const>) -> tk::TclObj {
    s_window_mouse_C_release(window_event{});
    return {};
  });
  // The third field is the wheel delta, either from Tk or the fixed 120 or -120 that bind_window
  // passes for buttons 4 and 5.
  add("_wheel", [this, raw](std::span<Tcl_Obj* const> objv) -> tk::TclObj {
    window_event e;
    e.x = int_arg(raw, objv, 1);
    e.y = int_arg(raw, objv, 2);
    e.delta = int_arg(raw, objv, 3);
    s_window_mouse_wheel(e);
    return {};
  });
  add("_key", [this](std::span<Tcl_Obj* const> objv) -> tk::TclObj {
    window_event e;
    e.keysym = str_arg(objv, 1);
    s_window_key_press(e);
    return {};
  });
}

// With the interpreter already deleted, its widgets and commands are gone and there is nothing to
// undo. Otherwise the windows close first, then the canvases go, and the commands last. Errors are
// caught per window, since an exception leaving a destructor would end the program.
mp_window_mod::~mp_window_mod() {
  if (Tcl_InterpDeleted(interp_.raw())) return;
  for (int slot = 0; slot < num_slots(); ++slot) {
    if (frame_list[static_cast<size_t>(slot)].empty()) continue;
    try {
      close_s_window(slot);
    } catch (const std::exception& e) {
      std::cerr << "closing image window " << slot << ": " << e.what() << std::endl;
    }
  }
  // The canvases go while the <Destroy> command still exists for their widgets.
  canv_list.clear();
  for (const auto& name : commands_) interp_.delete_command(name);
}

// Treats the two ends differently: a negative number means "no slot" and returns false, while a
// number past the end throws. With 10 slots, -1 gives false, 9 gives true and 10 throws. The
// methods that call this inherit the throw.
bool mp_window_mod::valid_slot(int w_num) const {
  if (w_num >= num_slots()) throw std::out_of_range("window slot " + std::to_string(w_num) + " out of range");
  return w_num >= 0;
}

bool mp_window_mod::is_open(int w_num) const {
  return valid_slot(w_num) && !frame_list[static_cast<size_t>(w_num)].empty();
}

// For callers that need a window: a closed or negative slot throws here instead of being ignored.
// The reference points into frame_list, and its text is cleared when the window is destroyed.
const std::string& mp_window_mod::window_of(int w_num) const {
  if (!is_open(w_num)) throw std::runtime_error("no image window in slot " + std::to_string(w_num));
  return frame_list[static_cast<size_t>(w_num)];
}

// Tests the axes, not the window. Closing clears only the path in frame_list, so a closed slot
// still has its last axes, kept alive by fig_list, until open replaces them. get_ax is the variant
// that returns null for a closed window.
plot::Axes& mp_window_mod::axes_of(int w_num) const {
  if (!valid_slot(w_num) || ax_list[static_cast<size_t>(w_num)] == nullptr)
    throw std::runtime_error("no axes in slot " + std::to_string(w_num));
  return *ax_list[static_cast<size_t>(w_num)];
}

// Free slots print as 0, so three slots with only the middle one open give 0, the path, 0.
void mp_window_mod::print_frame_list() const {
  std::string out = "[";
  for (size_t i = 0; i < frame_list.size(); ++i) {
    if (i) out += ", ";
    out += frame_list[i].empty() ? "0" : frame_list[i];
  }
  std::cout << out << "]" << std::endl;
}

// Tk also runs a toplevel's bindings for events of the widgets inside it. The destroy, focus and
// enter commands therefore receive the widget path (%W), so that their handlers can tell the
// window itself from its canvas.
void mp_window_mod::bind_window(const std::string& top, int slot) {
  // Setting this protocol replaces Tk's default of destroying the window, so _on_wm_delete has to
  // destroy it.
  interp_.call({"wm", "protocol", top, "WM_DELETE_WINDOW", cmd_ + "_delete " + std::to_string(slot)});
  struct binding {
    const char* event;
    const char* command;
    const char* fields;
  };
  // Each row joins an event with a command suffix and the % fields Tk fills in; their order must
  // match the argument positions read by the command lambdas.
  static constexpr binding bindings[] = {
      {"<Destroy>", "_destroy", " %W"},
      {"<FocusIn>", "_focus", " %W"},
      {"<Button-1>", "_Lclick", " %x %y"},
      {"<Button-2>", "_Cclick", " %x %y"},
      {"<Button-3>", "_Rclick", " %x %y"},
      {"<ButtonRelease-2>", "_Crelease", ""},
      {"<MouseWheel>", "_wheel", " %x %y %D"},
      {"<B1-Motion>", "_Ldrag", " %x %y"},
      {"<B2-Motion>", "_Cdrag", " %x %y"},
      {"<B3-Motion>", "_Rdrag", " %x %y"},
      {"<Double-Button-1>", "_LDclick", " %x %y"},
      {"<KeyPress>", "_key", " %K"},
      {"<Enter>", "_enter", " %W"},
      // X11 reports wheel notches as buttons 4 and 5; give them the delta of
      // one notch as <MouseWheel> reports it (positive away from the user).
      {"<Button-4>", "_wheel", " %x %y 120"},
      {"<Button-5>", "_wheel", " %x %y -120"},
  };
  for (const auto& b : bindings)
    interp_.call({"bind", top, b.event, cmd_ + b.command + b.fields});
}

// Returns the slot used, -1 when no slot was asked for and none is free, or -2 when the requested
// slot is in use. A requested number outside the range throws.
int mp_window_mod::open(double w_x, double w_y, std::optional<int> w_num, double margin) {
  std::cout << "w_num:" << (w_num ? std::to_string(*w_num) : std::string("None")) << std::endl;
  int slot = -1;
  if (!w_num) {
    // Picks the lowest free slot, so the number of a closed window is used again.
    for (int i = 0; i < num_slots(); ++i)
      if (frame_list[static_cast<size_t>(i)].empty()) {
        slot = i;
        break;
      }
    if (slot < 0) {
      std::cout << "作成ウインドウ上限を超えてます。" << std::endl;
      return -1;
    }
  } else {
    // valid_slot itself throws for a number that is too large; the throw here covers negative
    // ones.
    if (!valid_slot(*w_num)) throw std::out_of_range("window slot " + std::to_string(*w_num) + " out of range");
    slot = *w_num;
  }
  const auto s = static_cast<size_t>(slot);
  if (!frame_list[s].empty()) {
    std::cout << "指定番号領域は既に使用中です。" << std::endl;
    return -2;
  }

  const std::string top = interp_.unique_name(".mpw");
  interp_.call({"toplevel", top});
  interp_.call({"wm", "title", top, "window_No: " + std::to_string(slot)});
  bind_window(top, slot);
  frame_list[s] = top;
  // The flags belong to one window, not to the slot. Left over from the previous window, a set
  // _close_notified would silence the close notice of this one.
  _close_notified[s] = false;
  _closing_by_code[s] = false;
  _closed_by_user[s] = false;

  auto fig = std::make_shared<plot::Figure>(w_x, w_y, plot::default_dpi);
  fig_list[s] = fig;
  // The margin is a fraction of the figure taken off each side: 0.1 gives a box at 0.1, 0.1 that
  // is 0.8 wide and high, and 0 fills the whole window.
  ax_list[s] = &fig->add_axes({margin, margin, 1 - 2 * margin, 1 - 2 * margin});
  margin_list[s] = margin;

  auto canvas = std::make_shared<plot::FigureCanvas>(interp_, fig, top);
  canvas->draw();
  canv_list[s] = canvas;
  interp_.call({"pack", canvas->widget_path(), "-side", "top", "-fill", "both", "-expand", "1"});

  print_frame_list();
  return slot;
}

// Does nothing for a free slot. The path is copied because the <Destroy> handler clears the entry
// in frame_list while destroy is still running.
void mp_window_mod::close_s_window(int w_num) {
  if (!is_open(w_num)) return;
  std::cout << "サブウィンドウ起動中" << std::endl;
  const std::string top = frame_list[static_cast<size_t>(w_num)];
  // Must be set before destroy, which runs s_window_callback before it returns; set later, the
  // close would be taken for the user's.
  _closing_by_code[static_cast<size_t>(w_num)] = true;
  interp_.call({"destroy", top});
}

// Only marks the close as the user's and destroys the window; the slot is freed and the notice
// sent by s_window_callback, which the destroy triggers.
void mp_window_mod::_on_wm_delete(int w_num) {
  if (!valid_slot(w_num)) return;
  const auto s = static_cast<size_t>(w_num);
  _closed_by_user[s] = true;
  const std::string top = frame_list[s];
  if (top.empty()) return;
  try {
    interp_.call({"destroy", top});
  } catch (const tk::TclError&) {
    // A window that is already going needs no second destroy.
  }
}

// Common end of every close, whether by code, by the close box or by another destroy. It frees the
// slot, reads and resets the close flags, and sends at most one notice per opened window. The
// <Destroy> events of inner widgets match no entry in frame_list and are dropped.
void mp_window_mod::s_window_callback(const window_event& event) {
  std::cout << "SUB_WINDOW close!" << std::endl;
  std::cout << event.widget << std::endl;
  print_frame_list();
  if (event.widget.empty()) return;
  int num = -1;
  for (int i = 0; i < num_slots(); ++i)
    if (frame_list[static_cast<size_t>(i)] == event.widget) {
      num = i;
      break;
    }
  if (num < 0) return;
  const auto s = static_cast<size_t>(num);
  std::cout << "一致個所" << std::endl;
  std::cout << num << std::endl;
  // Freed before the callback runs, so the callback already sees the slot as closed.
  frame_list[s] = "";
  print_frame_list();
  focus_window = -1;
  const bool by_code = _closing_by_code[s];
  const bool by_user = _closed_by_user[s];
  _closing_by_code[s] = false;
  _closed_by_user[s] = false;
  if (_close_notified[s]) return;
  _close_notified[s] = true;
  // Only a close made purely by code stays silent. The user's flag wins if both are set, and a
  // window destroyed with neither set is reported too.
  if (by_code && !by_user) {
    std::cout << "close_s_window() 経由のクローズなので通知しません" << std::endl;
    return;
  }
  std::cout << "「×」ボタンにより閉じた（またはユーザー操作クローズ）と判断：通知します" << std::endl;
  // Stored for callbacks without an argument, which receive no slot number.
  closed_window = num;
  // Copied: the callback may replace the member while it runs.
  const close_func callback = event_window_close;
  // With no callback set the variant holds monostate, neither branch matches, and the close ends
  // here.
  if (auto* with_slot = std::get_if<std::function<void(int)>>(&callback)) {
    if (*with_slot) (*with_slot)(num);
  } else if (auto* without = std::get_if<std::function<void()>>(&callback)) {
    if (*without) (*without)();
  }
}

void mp_window_mod::set_on_close_callback(std::function<void(int)> func) { set_subwindow_close_fun(std::move(func)); }
void mp_window_mod::set_on_close_callback(std::function<void()> func) { set_subwindow_close_fun(std::move(func)); }
// Needed as its own overload because nullptr converts to both function types, which would make the
// call ambiguous.
void mp_window_mod::set_on_close_callback(std::nullptr_t) { set_subwindow_close_fun(nullptr); }

// Returns null for a closed or negative slot; a slot past the end throws in valid_slot.
plot::Axes* mp_window_mod::get_ax(int w_num) { return is_open(w_num) ? ax_list[static_cast<size_t>(w_num)] : nullptr; }

std::shared_ptr<plot::Figure> mp_window_mod::get_fig(int w_num) {
  return is_open(w_num) ? fig_list[static_cast<size_t>(w_num)] : nullptr;
}

// Ignores a closed or negative slot but throws for one past the end, so callers with a doubtful
// number need a catch.
void mp_window_mod::refresh(int w_num) {
  if (is_open(w_num)) canv_list[static_cast<size_t>(w_num)]->draw();
}

// Returns size and position as text, not numbers. The geometry 800x600-20+-5 gives 800 and 600,
// then -20 and -5. A free slot or an unexpected form throws.
std::pair<std::array<std::string, 2>, std::array<std::string, 2>> mp_window_mod::get_window_size(int num) {
  const std::string geometry = interp_.call({"wm", "geometry", window_of(num)}).str();
  // WIDTHxHEIGHT+X+Y; an offset may also be written -N (from the far edge)
  // or +-N (off screen), which the position keeps as "-N".
  static const std::regex form(R"(^(\d+)x(\d+)([+-])(-?\d+)([+-])(-?\d+)$)");
  std::smatch m;
  if (!std::regex_match(geometry, m, form)) throw std::runtime_error("unexpected window geometry " + geometry);
  // Takes the group numbers of a sign and its value. The minus is added only if the value has none
  // of its own, so it is not doubled.
  auto offset = [&](int sign, int value) {
    const std::string v = m[value].str();
    return m[sign].str() == "-" && v.front() != '-' ? "-" + v : v;
  };
  return {{m[1].str(), m[2].str()}, {offset(3, 4), offset(5, 6)}};
}

// Each of these setters replaces the previous callback. With an empty function the event data is
// still stored, and finish prints its message instead of calling.
void mp_window_mod::set_mouse_L_click_func(event_func func) { event_mouse_L_click_func = std::move(func); }
void mp_window_mod::set_mouse_C_click_func(event_func func) { event_mouse_C_click_func = std::move(func); }
void mp_window_mod::set_mouse_R_click_func(event_func func) { event_mouse_R_click_func = std::move(func); }
// Sets the callback that runs when the middle button is released, the one bound to
// <ButtonRelease-2>.
void mp_window_mod::set_mouse_R_release_func(event_func func) { event_mouse_C_release_func = std::move(func); }
void mp_window_mod::set_mouse_wheel_func(event_func func) { event_mouse_wheel_func = std::move(func); }
void mp_window_mod::set_mouse_L_drag_func(event_func func) { event_mouse_move_Lb_func = std::move(func); }
void mp_window_mod::set_mouse_C_drag_func(event_func func) { event_mouse_move_Cb_func = std::move(func); }
void mp_window_mod::set_mouse_R_drag_func(event_func func) { event_mouse_move_Rb_func = std::move(func); }
void mp_window_mod::set_mouse_L_Dclick_func(event_func func) { event_mouse_L_Dclick_func = std::move(func); }
void mp_window_mod::set_keyboard_press_func(event_func func) { event_key_press_func = std::move(func); }

// The variant holds one callback, so setting this form drops one without an argument, and the
// reverse. An empty function is stored as monostate, the same state as passing nullptr.
void mp_window_mod::set_subwindow_close_fun(std::function<void(int)> func) {
  if (func) event_window_close = std::move(func);
  else event_window_close = std::monostate{};
}
void mp_window_mod::set_subwindow_close_fun(std::function<void()> func) {
  if (func) event_window_close = std::move(func);
  else event_window_close = std::monostate{};
}
void mp_window_mod::set_subwindow_close_fun(std::nullptr_t) { event_window_close = std::monostate{}; }

void mp_window_mod::s_window_reset_size(int num, double wide, double height) {
  const std::string& top = window_of(num);
  std::cout << "表示サイズ変更" << std::endl;
  // Tk takes whole pixels, so the fraction is cut off: 640.9 becomes 640.
  const std::string size =
      std::to_string(static_cast<long long>(wide)) + "x" + std::to_string(static_cast<long long>(height));
  std::cout << "変更サイズ：" << size << std::endl;
  interp_.call({"wm", "geometry", top, size});
}

void mp_window_mod::s_window_reset_position(int num, double pos_x, double pos_y) {
  const std::string& top = window_of(num);
  // The plus sign always stands in front, so -30 becomes +-30, which is 30 pixels beyond the left
  // or top edge; a bare -30 would count from the opposite edge.
  const std::string pos =
      "+" + std::to_string(static_cast<long long>(pos_x)) + "+" + std::to_string(static_cast<long long>(pos_y));
  std::cout << "表示位置：" << pos << std::endl;
  interp_.call({"wm", "geometry", top, pos});
}

// Brings a window to the front and ignores a closed or negative slot. The focus is forced only on
// request: on_tree_select passes false for both options so that the tree can keep the keyboard.
void mp_window_mod::s_window_raise(int num, bool force_focus, bool flash_topmost) {
  if (!is_open(num)) return;
  const std::string w = frame_list[static_cast<size_t>(num)];
  try {
    // An iconified or withdrawn window has to be shown again first; an error here is ignored and
    // the raise is still tried.
    interp_.call({"wm", "deiconify", w});
  } catch (const tk::TclError&) {
  }
  interp_.call({"raise", w});
  if (flash_topmost) {
    // Topmost only while the pending idle work runs: enough for window
    // managers that ignore a plain raise.
    try {
      interp_.call({"wm", "attributes", w, "-topmost", "1"});
      interp_.call({"update", "idletasks"});
      interp_.call({"wm", "attributes", w, "-topmost", "0"});
    } catch (const tk::TclError&) {
    }
  }
  if (force_focus) {
    try {
      // With -force the window gets the focus even while another application holds it; if that
      // fails, a plain focus request is tried and its error ignored.
      interp_.call({"focus", "-force", w});
    } catch (const tk::TclError&) {
      try {
        interp_.call({"focus", w});
      } catch (const tk::TclError&) {
      }
    }
  }
}

// Replaces the title with the slot number that open gave the window; throws when the slot has no
// window.
void mp_window_mod::s_window_reset_title(int num, const std::string& title_name) {
  const std::string& top = window_of(num);
  std::cout << title_name << std::endl;
  interp_.call({"wm", "title", top, title_name});
}
