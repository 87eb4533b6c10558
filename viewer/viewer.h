// Viewer: everything an image window shows and does. It opens one window per
// newly loaded series when a load has ended, binds a row's slice to its
// window (grey image, corner texts, drawing layer and base, zoom limits),
// changes slices and windows, and answers the mouse, wheel and keys of the
// image windows in the row's interaction mode.
//
// The Viewer owns nothing of the program-wide objects: it holds references
// to the interpreter, the store, the window manager, the row-to-slot list
// and the font properties, all owned by the App, which outlive it. Its Tcl
// commands (the load watch and the context-menu entries) are removed when it
// is destroyed. Main (Tk) thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fonts/font_file.h"
#include "platform/tk/interp.h"
#include "study_store/dicom_file.h"
#include "viewer/display_arith.h"

class mp_window_mod;

class Viewer {
 public:
  Viewer(tk::Interp& root, Dicom_file& DF, mp_window_mod& m_window1, std::vector<int>& w_num,
         const fonts::FontProperties& FP);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // --- series display ------------------------------------------------------
  // Watches the load of a drop: re-arms itself every 100 ms while the loading
  // thread runs; once it has ended with every file read (and the load was not
  // cancelled, its rows still in the store) opens and binds one window per
  // new row; otherwise prints "ファイル読み込み途中中断".
  void thread_comp_check(int added_series, int series_start_index);
  // Opens a window per row start … start + count − 1 (view state appended for
  // rows that have none); returns the slots in row order.
  std::vector<int> open_plot_window(int start, int count);
  // Binds each row's current slice to its window; no rows = every row with a slot.
  void set_dicom_image(std::optional<std::vector<int>> target_rows = std::nullopt);
  void redraw_row(std::optional<int> row);
  // Sets one corner text of a row (each of text, color, size kept when none)
  // and redraws its window.
  void overlay_set(int now_w, const std::string& posi, bool visible, std::optional<std::string> text = std::nullopt,
                   std::optional<std::string> color = std::nullopt, std::optional<double> size = std::nullopt);
  // Shows col slice_num of a folder row (the caller stores and clamps it).
  void change_dicom_image(int now_w, int slice_num);
  // Closes and reopens every window (after a series was deleted).
  void rebuild_all_view_windows();

  template <class T>
  static void _ensure_index(std::vector<T>& lst, size_t idx) {
    if (lst.size() <= idx) lst.resize(idx + 1);
  }

  // --- windowing -------------------------------------------------------------
  void change_CT_brightness(int now_w, double c_v_WL, double c_v_WW);
  void change_Xray_brightness(int now_w, double c_v_WL, double c_v_WW);
  void change_another_CT_brightness(int now_w, double c_v_WL, double c_v_WW);

  // --- input handlers (the window manager's callbacks) -----------------------
  void mouse_L_click();
  void mouse_L_drag();
  void mouse_C_click();
  void mouse_C_drag();
  void mouse_C_release();
  void mouse_R_click();
  void mouse_wheel();
  void keyboard_press();
  // Mode commands of the context menu.
  void interpret_mode();
  void scaling_mode();

  // The Tk path of the context menu posted last ("" before the first).
  const std::string& last_context_menu() const { return last_menu_; }

 private:
  // The focused slot used as the row, or none when no handler may act.
  std::optional<int> focused_row() const;
  bool is_folder_row(int row) const;
  int slice_count(int row) const;
  void show_on(int row, viewer::Shown data);

  tk::Interp& root;
  Dicom_file& DF;
  mp_window_mod& m_window1;
  std::vector<int>& w_num;
  const fonts::FontProperties& FP;

  std::string cmd_comp_check_, cmd_interpret_, cmd_scaling_;
  std::string last_menu_;
};
