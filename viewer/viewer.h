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

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fonts/font_file.h"
#include "platform/tk/interp.h"
#include "study_store/dicom_file.h"
#include "viewer/display_arith.h"
#include "viewer/layer_blend.h"

class mp_window_mod;
namespace raster {
class RgbaCanvas;
}

class Viewer {
 public:
  Viewer(tk::Interp& root, Dicom_file& DF, mp_window_mod& m_window1, std::vector<int>& w_num,
         const fonts::FontProperties& FP);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // --- series display ------------------------------------------------------
  // Watches the load of a drop: re-arms itself every 100 ms while the loading
  // thread runs, holding the store meanwhile (DF.watch_load(): no further
  // load starts before it has decided); once it has ended with every file
  // read (and the load was not cancelled, its rows still in the store, every
  // row loaded and every row before them with its window) opens and binds
  // one window per new row; otherwise prints "ファイル読み込み途中中断".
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
  // Closes and reopens every window (after a series was deleted). While a
  // load holds the store (DF.busy()) only the rows that had windows reopen.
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

  // --- drawing mode -----------------------------------------------------------
  // Puts the focused row into the drawing mode with a new grey base (at most
  // PIXEL_MAX_SIZE on its longer side) and an empty layer; does not redraw.
  void drawing_mode();
  // Pen settings of the focused row by literal key; unknown keys change nothing.
  void set_draw_color(const std::string& color);
  void set_draw_thick(const std::string& thick);
  void set_draw_trans(const std::string& trans);
  // The layer pixel (col, row) under the last pointer position of the focused
  // window, or (None, None) when it is not over the layer.
  std::array<std::optional<int>, 2> convert_F_point();
  // One left-button motion in the drawing mode: paints from the anchor to the
  // pointer, shows the layer over the base and redraws.
  void draw_stroke_step();

  // --- screenshot and annotated export --------------------------------------
  // Renders the focused window's figure now and saves it cropped to its
  // content: into folder (created when missing) as a PNG named from the local
  // time, or, with no folder, to the file the save dialog answers.
  void screen_shot(const std::string& path = "");
  // Writes the focused row's drawing base with its layer and, while the
  // upper-left corner text shows, the four corner texts as badges, to the file
  // the save dialog answers.
  void save_as();
  // The save dialog: gets the option words of tk_getSaveFile, returns the
  // chosen path ("" = cancelled). Tests replace it to answer without a dialog.
  std::function<std::string(const std::vector<tk::TclObj>& options)> ask_save_file = [this](
      const std::vector<tk::TclObj>& options) { return tk_get_save_file(options); };
  // The clock the screenshot's file name is taken from.
  std::function<std::chrono::system_clock::time_point()> clock_now = [] { return std::chrono::system_clock::now(); };

  // The Tk path of the context menu posted last ("" before the first).
  const std::string& last_context_menu() const { return last_menu_; }

 private:
  std::string tk_get_save_file(const std::vector<tk::TclObj>& options);
  // The focused slot used as the row, or none when no handler may act.
  std::optional<int> focused_row() const;
  bool is_folder_row(int row) const;
  int slice_count(int row) const;
  void show_on(int row, viewer::Shown data);
  // Shows the row's layer over its base on its artist: only the pixels of
  // changed are blended again while the artist still shows the blend kept
  // by the last call (or by entering the mode), the whole picture otherwise.
  void show_blend(int row, const viewer::PixelRect& changed);
  bool blend_is_kept(int row) const;
  void keep_blend(int row, viewer::ValueRange range);
  void create_drawing_commands();
  void delete_drawing_commands();
  // Adds the drawing submenus ("色", "太さ", "透過度") to a context menu.
  void add_drawing_menus(const std::string& menu);
  void create_export_commands();
  void delete_export_commands();

  tk::Interp& root;
  Dicom_file& DF;
  mp_window_mod& m_window1;
  std::vector<int>& w_num;
  const fonts::FontProperties& FP;

  std::string cmd_comp_check_, cmd_interpret_, cmd_scaling_;
  std::string cmd_drawing_, cmd_draw_color_, cmd_draw_thick_, cmd_draw_trans_;
  std::string cmd_screen_shot_, cmd_save_as_;
  std::string last_menu_;

  // Per row, the blend that a row's artist shows in the drawing mode: the
  // artist and its version once the blend was put on it (any other change of
  // its data or colour limits moves the version on: binding a slice,
  // entering the mode, windowing, a slice change), the base and layer it is
  // the blend of, and its value range, which is the artist's colour limits.
  struct KeptBlend {
    std::weak_ptr<plot::ImageArtist> artist;
    uint64_t version = 0;
    const uint8_t* base = nullptr;
    const float* layer = nullptr;
    viewer::ValueRange range;
  };
  std::vector<KeptBlend> kept_blend_;
};

// Pure arithmetic of the drawing layer; any thread.
namespace viewer {

inline constexpr size_t PIXEL_MAX_SIZE = 1000;

struct BaseSize {
  size_t width, height;
  double factor;
};
// The size of a base made on entering the drawing mode: the longer side cut
// down to PIXEL_MAX_SIZE (the other side truncated), never enlarged.
BaseSize drawing_base_size(size_t f_g_w, size_t f_g_h);
// The grey base of an (already windowed) slice: flipped, min … max to
// 0 … 255 in float32 truncated (black when flat), Lanczos-resized to the size
// above, repeated in three channels.
xt::xtensor<uint8_t, 3> make_drawing_base(const xt::xtensor<float, 2>& image);
// An image position (x, y) under an artist's extent (x0, x1, y0, y1) as a
// pixel of a W × H layer, or none when outside it.
std::optional<std::array<int, 2>> layer_pixel(double x, double y, const std::array<double, 4>& extent, size_t W,
                                              size_t H);
// The points of a stroke segment, both ends included, truncated toward zero.
std::vector<std::array<int, 2>> segment_points(int x0, int y0, int x1, int y1);
// Sets (not blends) every layer pixel within radius r of (x, y); returns the
// square of the disc cut to the layer, the pixels it may have changed.
PixelRect paint_disc(xt::xtensor<float, 3>& layer, int x, int y, int r, const std::array<float, 4>& colour);


// Arithmetic of the screenshot name and the annotated export; any thread.
// The screenshot's file name at a local time: "%Y%m%d_%H%M%S_" and the
// milliseconds (microseconds with the last three digits cut), then ".png".
std::string screenshot_file_name(std::chrono::system_clock::time_point t);
struct BadgeFontSizes {
  int top_left, bottom_left, bottom_right, top_right;
};
// Font sizes in pixels of the four badges of a W × H export.
BadgeFontSizes badge_font_sizes(size_t W, size_t H);
// The picture of the export: base (H × W × 3 grey, bottom row first) with
// layer (H × W × 4 floats, same order) over it, both flipped to top row
// first, then the RGBA text canvas (top row first) over that, rounded to
// 8-bit RGB.
xt::xtensor<uint8_t, 3> compose_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                       const xt::xtensor<uint8_t, 3>& text_rgba);
// The same with the canvas as drawn, reading only the rows drawn on.
xt::xtensor<uint8_t, 3> compose_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                       const raster::RgbaCanvas& text_img);
// The corner texts the export burns in: the current texts of the top corners
// and whether the top-left one is shown (no badge at all when it is not).
struct ExportTexts {
  std::string top_left, top_right;
  bool top_left_visible = true;
};
// The whole annotated picture of a drawing base and its layer: the badges
// drawn on a clear RGBA canvas with fonts loaded from font_path, then
// compose_export. Throws std::runtime_error when the font cannot be loaded.
xt::xtensor<uint8_t, 3> annotated_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                         const ExportTexts& texts, const std::string& font_path);

}  // namespace viewer
