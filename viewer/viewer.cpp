/*
 * Ties pointer, wheel, key and menu input on image windows to the series data in DF, and turns
 * that data into what each window shows. A finished load arrives through a watch that polls from
 * Tcl, opens one window per new row and fills it; input handlers then find the focused row, branch
 * on its display mode, change the stored slice or window values, and put a freshly rendered
 * picture on the row's artist. DF's lists are indexed by row and w_num maps a row to its window
 * slot, and the handlers take both numbers to be the same. Putting data on an artist and
 * refreshing the window are separate steps, so a handler that changes a picture also has to
 * redraw.
 */
#include "viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "platform/plot/figure.h"
#include "viewer/display_arith.h"
#include "viewer/window_shown.h"

using tk::TclObj;

namespace {

// Added to the pointer position and the window position in mouse_R_click to place the context
// menu.
constexpr int F_adjust_x = 15;
constexpr int F_adjust_y = 30;
constexpr double pan_speed = 1.0;

// These must match the keys set_dicom_image stores in the text handles, because overlay_set passes
// over a key it does not find.
const char* const corner_keys[] = {"TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT"};

// A data element of a slice shown as text, "N/A" when absent.
std::string tag_text(const TagsMap& tags, const std::string& keyword) {
  // A slice may carry no tags at all, so the map itself is tested before the keyword is looked up.
  if (!tags) return "N/A";
  const dicom::Value* v = tags->find(keyword);
  return v ? v->str() : "N/A";
}

// Twelve significant digits and no trailing zeros: 40.0 prints as 40, and 0.1 + 0.2 as 0.3.
std::string fmt(double v) {
  std::ostringstream os;
  os.precision(12);
  os << v;
  return os.str();
}

// A window of level 40 and width 400 prints as [40, 400]; an entry without a window prints as
// [None].
std::string fmt(const WindowEntry& e) { return e ? "[" + fmt(e->WL) + ", " + fmt(e->WW) + "]" : "[None]"; }

// What a bound slice's artist gets: data and colour limits at its own range.
void put_on_artist(plot::ImageArtist& artist, viewer::Shown shown) {
  // Only the image is moved out; lo and hi stay readable for the next line.
  artist.set_data(std::move(shown.image));
  artist.set_clim(shown.lo, shown.hi);
}

// Dicom_file::apply_window then flip_to_shown, fused into one pass: a drag
// repeats it for every pointer step.
viewer::Shown windowed_and_flipped(const arr::Image& img, const WindowPair& p) {
  return viewer::window_to_shown(img, p.WL, p.WW);
}

}  // namespace

Viewer::Viewer(tk::Interp& root_, Dicom_file& DF_, mp_window_mod& m_window1_, std::vector<int>& w_num_,
               const fonts::FontProperties& FP_)
    : root(root_), DF(DF_), m_window1(m_window1_), w_num(w_num_), FP(FP_) {
  // The handlers below capture this, so each name is kept in a member for the destructor to
  // delete. Unique names keep the commands of one viewer apart from those of another in the same
  // interpreter.
  cmd_comp_check_ = root.unique_name("korvel_viewer_comp_check");
  root.create_command(cmd_comp_check_, [this](std::span<Tcl_Obj* const> objv) {
    // objv[0] is the command's own name, so two arguments make three words.
    if (objv.size() != 3) throw std::invalid_argument("comp_check: two arguments expected");
    int added = 0, start = 0;
    // With a null interpreter Tcl leaves no message of its own on failure; the exception carries
    // the error instead.
    if (Tcl_GetIntFromObj(nullptr, objv[1], &added) != TCL_OK || Tcl_GetIntFromObj(nullptr, objv[2], &start) != TCL_OK)
      throw std::invalid_argument("comp_check: integers expected");
    thread_comp_check(added, start);
    return TclObj();
  });
  cmd_interpret_ = root.unique_name("korvel_viewer_interpret_mode");
  root.create_command(cmd_interpret_, [this](auto) { interpret_mode(); return TclObj(); });
  cmd_scaling_ = root.unique_name("korvel_viewer_scaling_mode");
  root.create_command(cmd_scaling_, [this](auto) { scaling_mode(); return TclObj(); });
  create_drawing_commands();
  create_export_commands();
}

Viewer::~Viewer() {
  // A watch still armed must not call into a viewer that is gone.
  try {
    // Tcl lists every pending timer of the interpreter here, not just this viewer's, so each
    // script has to be inspected before it is cancelled.
    TclObj ids = root.call({"after", "info"});
    for (const auto& id : root.list_elements(ids)) {
      TclObj info = root.call({"after", "info", id});
      auto words = root.list_elements(info);
      if (!words.empty()) {
        // For a pending event, after info returns the script followed by its type. The script's
        // first word is the command name, which tells this viewer's watch from other timers.
        auto script = root.list_elements(words[0]);
        if (!script.empty() && script[0].str() == cmd_comp_check_) root.call({"after", "cancel", id});
      }
    }
    if (!last_menu_.empty() && root.window_exists(last_menu_)) root.call({"destroy", last_menu_});
  } catch (const std::exception&) {
  }
  // These run outside the try, so the commands that hold this are removed even when a Tcl call
  // above threw.
  root.delete_command(cmd_comp_check_);
  root.delete_command(cmd_interpret_);
  root.delete_command(cmd_scaling_);
  delete_drawing_commands();
  delete_export_commands();
}

// ---------------------------------------------------------------------------
// Series display

void Viewer::thread_comp_check(int added_series, int series_start_index) {
  // Runs on the interpreter's thread and never waits for the load: while the loading thread is
  // alive it re-arms itself and returns, so the windows keep responding. Once the thread has ended
  // it decides exactly once whether the new rows get windows.
  if (DF.loading_thread_alive()) {
    // No other load may start before this watch has decided: it would follow
    // that load's thread and take its counters for this one's.
    DF.watch_load();
    // The script is built as a list, so Tcl calls the command with the same two integers and does
    // no further substitution on them.
    root.call({"after", "100", TclObj::list({cmd_comp_check_, added_series, series_start_index})});
    return;
  }
  DF.load_watch_decided();
  // The load's rows are the last ones of the store: a series whose window was
  // closed with its close box during the load was deleted before them and
  // moved them down from where the drop put them.
  const int rows_before_load = static_cast<int>(DF.i_data.size()) - added_series;
  // For example, a drop placed 2 new rows at 4, and one earlier row was deleted meanwhile: the
  // store holds 5 rows, 5 - 2 = 3, so the load starts at row 3. The start is only ever moved down.
  if (rows_before_load < series_start_index) series_start_index = rows_before_load;
  // Windows open only when every row of the store has its loaded lists and
  // the rows before the load's have their windows in w_num, so that row and
  // slot stay one. A cancel after the last file was read leaves the counters
  // equal but the store emptied: no row of the load is there any more.
  const bool rows_in_step = added_series > 0 && series_start_index >= 0 &&
                            DF.i_data.size() == DF.ret_directory.size() &&
                            static_cast<size_t>(series_start_index + added_series) <= DF.i_data.size() &&
                            w_num.size() == static_cast<size_t>(series_start_index);
  // All three have to hold: every expected file was counted, no cancel was asked for, and the rows
  // still line up. Opening windows on a partial load would pair slots with the wrong rows.
  if (DF.dicom_f_num == DF.comp_num && !DF.cancel_flag && rows_in_step) {
    open_plot_window(series_start_index, added_series);
    // Only the new rows are listed, so windows that are already open are not rendered again.
    std::vector<int> rows;
    for (int r = series_start_index; r < series_start_index + added_series; ++r) rows.push_back(r);
    set_dicom_image(rows);
  } else {
    std::cout << "ファイル読み込み途中中断" << std::endl;
  }
}

// Opens windows for rows start to start + count - 1 and returns the slots it got, which may be
// fewer than asked. Slots are appended to w_num, so start has to equal w_num's size for a slot to
// land at its row's index.
std::vector<int> Viewer::open_plot_window(int start, int count) {
  std::vector<int> opened;
  for (int r = start; r < start + count; ++r) {
    // A row that already has its state, as after rebuild_all_view_windows, keeps its mode, layer
    // and tool settings. The lists are extended together so that one row index serves them all.
    if (static_cast<int>(DF.display_mode.size()) <= r) {
      DF.display_mode.push_back("interpret");
      DF.h_write_layer.push_back(std::nullopt);
      DF.h_rgb_image.push_back(std::nullopt);
      DF.h_alpha.push_back(0.5);
      DF.h_tool.push_back("pen");
      DF.h_color.push_back({255, 0, 0, 0.5});
      DF.h_radius.push_back(5);
      DF.last_mouse_pos.push_back({std::nullopt, std::nullopt});
    }
    int slot = m_window1.open(10, 11);
    if (slot < 0) {
      // Rows and slots must stay aligned; a row without a window gets none after it.
      std::cout << "ウィンドウを開けません: row " << r << std::endl;
      // Skipping just this row would append the next slot at this row's index in w_num.
      break;
    }
    w_num.push_back(slot);
    opened.push_back(slot);
  }
  return opened;
}

// Brings the windows of the given rows, or of every row when none are given, in line with the
// store: picture, axes limits, paint layer, drawing base, zoom and corner texts. It can be
// repeated on a row, since the artist, the texts and a layer of the right size are reused.
void Viewer::set_dicom_image(std::optional<std::vector<int>> target_rows) {
  std::vector<int> rows;
  if (target_rows) {
    rows = *target_rows;
  } else {
    for (int r = 0; r < static_cast<int>(w_num.size()); ++r) rows.push_back(r);
  }
  for (int row : rows) {
    // Covers rows that got no window because open_plot_window stopped early; they are in the
    // caller's list but beyond w_num.
    if (row < 0 || row >= static_cast<int>(w_num.size())) continue;
    const int slot = w_num[row];
    plot::Axes* ax = m_window1.get_ax(slot);
    std::shared_ptr<plot::Figure> fig = m_window1.get_fig(slot);
    if (!ax || !fig) continue;

    // The axes fill the whole figure without ticks or margins, so the picture uses all of the
    // window.
    ax->set_axis_on(false);
    ax->set_position({0, 0, 1, 1});
    m_window1.margin_list[slot] = 0.0;
    fig->set_constrained_layout(false);

    arr::Image image;
    WindowEntry window;
    TagsMap tags;
    // A folder row holds a list of images with windows and tags indexed by the same slice number;
    // a single file holds one image, one tag map and its window at index 0.
    if (auto* images = std::get_if<std::vector<arr::Image>>(&DF.i_data[row])) {
      if (images->empty()) continue;
      int col = row < static_cast<int>(DF.slice_num.size()) ? DF.slice_num[row] : 0;
      // The stored slice may lie beyond the list: 25 with 20 images becomes 19. The empty list was
      // skipped above, so the upper bound is never negative.
      col = std::max(0, std::min(col, static_cast<int>(images->size()) - 1));
      image = (*images)[col];
      window = DF.w_WL[row].at(col);
      tags = std::get<std::vector<TagsMap>>(DF.dicom_tags[row]).at(col);
    } else {
      image = std::get<arr::Image>(DF.i_data[row]);
      window = DF.w_WL[row].at(0);
      tags = std::get<TagsMap>(DF.dicom_tags[row]);
    }

    viewer::Shown shown = window ? windowed_and_flipped(image, *window) : viewer::flip_to_shown(image);
    const std::string name = tag_text(tags, "PatientName");
    const std::string date = tag_text(tags, "StudyDate");

    _ensure_index(DF.i_screen, row);
    auto& artist = DF.i_screen[row];
    // An artist of other axes cannot draw in this window, so the axes are cleared and get a new
    // one. Otherwise the existing artist just takes new data.
    if (!artist || artist->axes() != ax) {
      ax->clear();
      ax->set_axis_on(false);
      artist = ax->add_image();
    }
    // Read before the next line moves the image away.
    const size_t rows = shown.image.rows(), cols = shown.image.cols();
    put_on_artist(*artist, std::move(shown));
    const double H = static_cast<double>(rows), W = static_cast<double>(cols);
    // Pixel centres lie on whole numbers, so the edges are half a pixel out: 512 columns run from
    // -0.5 to 511.5.
    const std::array<double, 4> extent{-0.5, W - 0.5, -0.5, H - 0.5};
    artist->set_extent(extent[0], extent[1], extent[2], extent[3]);

    ax->set_autoscale(false);
    ax->set_aspect_equal(true);
    ax->set_xlim(-0.5, W - 0.5);
    ax->set_ylim(-0.5, H - 0.5);

    _ensure_index(DF.h_write_layer, row);
    auto& layer = DF.h_write_layer[row];
    // Existing paint survives a repeated call as long as the picture keeps its size. A new layer
    // is +0.0 throughout, which blends as no paint.
    if (!layer || layer->shape()[0] != rows || layer->shape()[1] != cols)
      layer = xt::xtensor<float, 3>(xt::xtensor<float, 3>::shape_type{rows, cols, 4}, 0.0f);
    _ensure_index(DF.h_rgb_image, row);
    // Taken from the artist after it received the new data and limits, so the drawing base is the
    // grey picture now on screen. Doing this earlier would capture the previous one.
    DF.h_rgb_image[row] = viewer::drawing_base(artist->grey());

    _ensure_index(m_window1.full_extent_list, slot);
    m_window1.full_extent_list[slot] = extent;
    // A slot whose zoom is already enabled is not initialised again.
    if (slot >= static_cast<int>(m_window1.zoom_enabled.size()) || !m_window1.zoom_enabled[slot])
      m_window1.init_zoom_pan(slot, extent, 1.05, 1000000.0, false);

    _ensure_index(DF.i_text_handles, row);
    // The four texts are created once per row, empty and hidden; later calls only change them
    // through overlay_set.
    if (!DF.i_text_handles[row]) {
      struct Corner {
        const char* key;
        double x, y;
        plot::HAlign ha;
        plot::VAlign va;
      } corners[] = {
          {"TOP_LEFT", 0.01, 0.98, plot::HAlign::left, plot::VAlign::top},
          {"TOP_RIGHT", 0.99, 0.98, plot::HAlign::right, plot::VAlign::top},
          {"BOTTOM_LEFT", 0.01, 0.02, plot::HAlign::left, plot::VAlign::bottom},
          {"BOTTOM_RIGHT", 0.99, 0.02, plot::HAlign::right, plot::VAlign::bottom},
      };
      TextHandles handles;
      for (const auto& c : corners) {
        auto t = ax->add_text(c.x, c.y);
        t->set_text("");
        t->set_color("yellow");
        t->set_visible(false);
        t->set_alignment(c.ha, c.va);
        t->set_zorder(10);
        t->set_font_file(FP.fname);
        t->set_fontsize(FP.size);
        t->set_box(plot::TextArtist::Box{"black", 0.45, 0.2, true});
        handles[c.key] = t;
      }
      DF.i_text_handles[row] = std::move(handles);
    }

    // No colour is passed for the name, so it keeps the yellow it was created with, while the
    // sizes given here replace the font's own.
    overlay_set(row, "TOP_LEFT", true, name, std::nullopt, 30);
    overlay_set(row, "TOP_RIGHT", true, date, "#87CEEB", 25);
    overlay_set(row, "BOTTOM_LEFT", true, "予約領域１", "#B0E0E6", 25);
    overlay_set(row, "BOTTOM_RIGHT", true, "予約領域２", "white", 16);
    redraw_row(row);
  }
}

// Does nothing for an absent row, a row without a slot or a closed window, so handlers can call it
// without checking.
void Viewer::redraw_row(std::optional<int> row) {
  if (!row || *row < 0 || *row >= static_cast<int>(w_num.size())) return;
  const int slot = w_num[*row];
  if (slot < 0 || slot >= static_cast<int>(m_window1.frame_list.size())) return;
  if (!m_window1.is_open(slot)) return;
  m_window1.refresh(slot);
}

// Visibility is set on every call, while an absent text, colour or size leaves that property as it
// is. A missing row, key or handle changes no text, but the window is still refreshed when the row
// has a slot.
void Viewer::overlay_set(int now_w, const std::string& posi, bool visible, std::optional<std::string> text,
                         std::optional<std::string> color, std::optional<double> size) {
  if (now_w >= 0 && now_w < static_cast<int>(DF.i_text_handles.size()) && DF.i_text_handles[now_w]) {
    auto& handles = *DF.i_text_handles[now_w];
    auto it = handles.find(posi);
    if (it != handles.end() && it->second) {
      plot::TextArtist& t = *it->second;
      if (text) t.set_text(*text);
      if (color) t.set_color(*color);
      if (size) t.set_fontsize(*size);
      t.set_visible(visible);
    }
  }
  if (now_w >= 0 && now_w < static_cast<int>(w_num.size())) m_window1.refresh(w_num[now_w]);
}

// For folder rows only: a single file's row makes std::get throw, and a slice outside the list
// makes at throw. The caller stores the new slice in DF.slice_num first and redraws afterwards.
void Viewer::change_dicom_image(int now_w, int slice_num) {
  std::cout << "スライス変更: row " << now_w << " col " << slice_num << std::endl;
  const auto& images = std::get<std::vector<arr::Image>>(DF.i_data.at(now_w));
  const WindowEntry& e = DF.w_WL.at(now_w).at(slice_num);
  viewer::Shown shown;
  if (e) {
    std::cout << "CT画像: WL " << fmt(e->WL) << " WW " << fmt(e->WW) << std::endl;
    shown = windowed_and_flipped(images.at(slice_num), *e);
  } else {
    std::cout << "レントゲン画像" << std::endl;
    shown = viewer::flip_to_shown(images.at(slice_num));
  }
  auto& artist = DF.i_screen.at(now_w);
  if (!artist) throw std::logic_error("change_dicom_image: the row has no bound slice");
  put_on_artist(*artist, std::move(shown));

  const TagsMap& tags = std::get<std::vector<TagsMap>>(DF.dicom_tags.at(now_w)).at(slice_num);
  if (now_w < static_cast<int>(DF.i_text_handles.size()) && DF.i_text_handles[now_w]) {
    const struct { const char* key; const char* keyword; } texts[] = {{"TOP_LEFT", "PatientName"},
                                                                      {"TOP_RIGHT", "StudyDate"}};
    for (const auto& t : texts) {
      const std::string want = tag_text(tags, t.keyword);
      auto it = DF.i_text_handles[now_w]->find(t.key);
      // Slices of one series often share these tags, so the text is rewritten, with the refresh
      // that brings, only when it differs.
      if (it != DF.i_text_handles[now_w]->end() && it->second && it->second->get_text() != want) {
        std::cout << "書き換え【必要】" << std::endl;
        overlay_set(now_w, t.key, true, want);
      }
    }
  }
  // A step of 0, 0 renders the slice from its own stored pseudo window and replaces the plain
  // picture put on above. The slice is taken from DF.slice_num there, which is why that has to be
  // up to date before this call.
  if (!e) change_Xray_brightness(now_w, 0, 0);
}

void Viewer::rebuild_all_view_windows() {
  // A copy, because w_num is cleared below and the number of former windows is still needed after
  // that.
  const std::vector<int> slots = w_num;
  for (int slot : slots) {
    // One window that fails to close must not keep the others from being closed and reopened.
    try {
      m_window1.close_s_window(slot);
    } catch (const std::exception&) {
    }
  }
  w_num.clear();
  // The old artists and texts belong to the closed windows; with the lists empty, set_dicom_image
  // creates new ones.
  DF.i_screen.clear();
  DF.i_text_handles.clear();
  DF.slice_num.assign(DF.i_data.size(), 0);
  // While a load holds the store, the rows after those that had windows are
  // its own: a running load's watch opens theirs, a failed load's get none.
  const size_t rows = DF.busy() ? std::min(slots.size(), DF.i_data.size()) : DF.i_data.size();
  // With 3 former windows and 5 rows in the store, 3 are reopened while a load is busy and 5
  // otherwise.
  if (rows == 0) return;
  open_plot_window(0, static_cast<int>(rows));
  set_dicom_image();
}

// ---------------------------------------------------------------------------
// Windowing

void Viewer::change_CT_brightness(int now_w, double c_v_WL, double c_v_WW) {
  const int col = DF.slice_num.at(now_w);
  std::cout << "CTウィンドウ変更 col " << col << std::endl;
  const bool folder = is_folder_row(now_w);
  // A single file has one window entry, at index 0, whatever slice_num holds.
  const int c = folder ? col : 0;
  std::cout << (folder ? "複数スライス" : "単独ファイル") << std::endl;
  DF.change_W_level(now_w, c, c_v_WL, c_v_WW);
  const arr::Image& image =
      folder ? std::get<std::vector<arr::Image>>(DF.i_data[now_w]).at(c) : std::get<arr::Image>(DF.i_data[now_w]);
  // Read after the step above. The entry is dereferenced unchecked, so the slice must have a
  // window; mouse_C_drag tests that before it comes here.
  const WindowPair pair = *DF.w_WL[now_w].at(c);
  std::cout << "WL " << fmt(pair.WL) << " WW " << fmt(pair.WW) << std::endl;
  show_on(now_w, windowed_and_flipped(image, pair));
}

// The counterpart for slices without a window entry: level and width come from DF.xray_WL and
// DF.xray_WW, kept per slice in a folder row and as single numbers otherwise.
void Viewer::change_Xray_brightness(int now_w, double c_v_WL, double c_v_WW) {
  const int col = DF.slice_num.at(now_w);
  std::cout << "レントゲン疑似ウィンドウ変更 col " << col << std::endl;
  const bool folder = is_folder_row(now_w);
  std::cout << (folder ? "複数スライス" : "単独ファイル") << std::endl;
  // Pointers into the store, so the two kinds of row share the code below and the stepped values
  // are written back in place.
  double* wl;
  double* ww;
  const arr::Image* image;
  if (folder) {
    image = &std::get<std::vector<arr::Image>>(DF.i_data[now_w]).at(col);
    wl = &std::get<std::vector<double>>(DF.xray_WL.at(now_w)).at(col);
    ww = &std::get<std::vector<double>>(DF.xray_WW.at(now_w)).at(col);
  } else {
    image = &std::get<arr::Image>(DF.i_data[now_w]);
    wl = &std::get<double>(DF.xray_WL.at(now_w));
    ww = &std::get<double>(DF.xray_WW.at(now_w));
  }
  const viewer::PseudoWindow w = viewer::step_pseudo_window({*wl, *ww}, c_v_WL, c_v_WW);
  *wl = w.WL;
  *ww = w.WW;
  std::cout << "疑似WL " << fmt(w.WL) << " 疑似WW " << fmt(w.WW) << std::endl;
  show_on(now_w, viewer::flip_to_shown(viewer::render_pseudo_window(*image, w)));
}

// Gives the other slices of the series the change that the slice on display already took step by
// step during the drag. No picture is rendered, as none of these slices is showing.
void Viewer::change_another_CT_brightness(int now_w, double c_v_WL, double c_v_WW) {
  const int col = DF.slice_num.at(now_w);
  const auto& entries = DF.w_WL.at(now_w);
  std::cout << "他スライスのCTウィンドウ変更 col " << col << " [";
  for (size_t b = 0; b < entries.size(); ++b) std::cout << (b ? ", " : "") << fmt(entries[b]);
  std::cout << "] " << entries.size() << std::endl;
  for (int b = 0; b < static_cast<int>(entries.size()); ++b) {
    // Applying the total here too would count the drag twice for this slice.
    if (b == col) {
      std::cout << "表示中 " << b << " " << fmt(entries[b]) << std::endl;
      continue;
    }
    std::cout << b << " " << fmt(entries[b]) << std::endl;
    // Slices without a window entry have nothing to step and are passed over.
    if (entries[b]) DF.change_W_level(now_w, b, c_v_WL, c_v_WW);
  }
}

// Replaces the picture without refreshing the window. It throws when set_dicom_image has not yet
// bound an artist to the row.
void Viewer::show_on(int row, viewer::Shown data) {
  auto& artist = DF.i_screen.at(row);
  if (!artist) throw std::logic_error("the row has no bound slice");
  put_on_artist(*artist, std::move(data));
}

// ---------------------------------------------------------------------------
// Input handlers

std::optional<int> Viewer::focused_row() const {
  // Returns the focused slot as a row number, which is right only while row and slot stay one. The
  // bound is display_mode's size, so handlers can index that list without a further check.
  const int slot = m_window1.get_focus_now();
  if (slot < 0 || slot >= static_cast<int>(DF.display_mode.size())) return std::nullopt;
  return slot;
}

bool Viewer::is_folder_row(int row) const {
  return row >= 0 && row < static_cast<int>(DF.i_data.size()) && is_list(DF.i_data[row]);
}

// Zero for a single file as well as for an empty folder row, so a count above 0 is enough to allow
// slice changes.
int Viewer::slice_count(int row) const {
  return is_folder_row(row) ? static_cast<int>(std::get<std::vector<arr::Image>>(DF.i_data[row]).size()) : 0;
}

void Viewer::mouse_L_click() {
  auto row = focused_row();
  if (!row) return;
  const std::string& mode = DF.display_mode[*row];
  std::cout << "左クリック slot " << *row << " mode " << mode << std::endl;
  if (mode == "drawing") {
    // The press sets the point from which the stroke starts; without it the row would keep the
    // position of an earlier one.
    const auto p = convert_F_point();
    DF.last_mouse_pos.at(*row) = {p[0], p[1]};
    return;
  }
  if (mode != "interpret") return;
  TagsMap tags;
  if (is_folder_row(*row)) {
    const int s = DF.slice_num.at(*row);
    std::cout << "複数データあり！ " << s << " / " << slice_count(*row) << std::endl;
    tags = std::get<std::vector<TagsMap>>(DF.dicom_tags.at(*row)).at(s);
  } else {
    std::cout << "単独ファイル" << std::endl;
    tags = std::get<TagsMap>(DF.dicom_tags.at(*row));
  }
  for (const char* k : {"PatientName", "PatientID", "PatientSex", "Modality", "StudyDate", "Manufacturer", "KVP",
                        "SliceThickness"})
    std::cout << k << ": " << tag_text(tags, k) << std::endl;
}

void Viewer::mouse_L_drag() {
  auto row = focused_row();
  if (!row) return;
  const std::string& mode = DF.display_mode[*row];
  const int d = m_window1.mouse_L_drag_y;
  std::cout << "左ドラッグ slot " << *row << " mode " << mode << " dy " << d << std::endl;
  if (mode == "interpret") {
    // A purely horizontal drag has d = 0 and leaves the slice alone, which also saves rendering it
    // again.
    if (is_folder_row(*row) && d != 0) {
      const int n = slice_count(*row);
      if (n > 0) {
        const int col = viewer::slice_after_drag(DF.slice_num.at(*row), n, d);
        // Stored before the picture changes, because change_dicom_image may read it back through
        // change_Xray_brightness.
        DF.slice_num[*row] = col;
        change_dicom_image(*row, col);
      }
    }
    redraw_row(*row);
  } else if (mode == "drawing") {
    draw_stroke_step();
  } else if (mode == "scaling") {
    // Only the sign of the drag counts: each event zooms by one step, however far the pointer
    // moved.
    if (d < 0) m_window1.zoom_wheel_center(*row, -1);
    else if (d > 0) m_window1.zoom_wheel_center(*row, 1);
  }
}

void Viewer::mouse_C_click() {
  auto row = focused_row();
  if (!row) return;
  std::cout << "中クリック slot " << *row << " mode " << DF.display_mode[*row] << std::endl;
  // Only the drawing mode sets a stroke anchor here.
  if (DF.display_mode[*row] == "drawing") {
    const auto p = convert_F_point();
    DF.last_mouse_pos.at(*row) = {p[0], p[1]};
  }
}

void Viewer::mouse_C_drag() {
  auto row = focused_row();
  if (!row) return;
  const std::string& mode = DF.display_mode[*row];
  std::cout << "中ドラッグ slot " << *row << " mode " << mode << " d " << m_window1.mouse_C_drag_x << " "
            << m_window1.mouse_C_drag_y << std::endl;
  if (mode == "interpret") {
    // Vertical movement is negated for the level and horizontal movement is the width as it
    // stands: a drag of x = 8, y = -5 gives level +5 and width +8.
    const double c_v_WL = -static_cast<double>(m_window1.mouse_C_drag_y);
    const double c_v_WW = static_cast<double>(m_window1.mouse_C_drag_x);
    const int col = is_folder_row(*row) ? DF.slice_num.at(*row) : 0;
    // The slice on display decides, not the row, so a folder may mix slices with and without a
    // window.
    if (DF.w_WL.at(*row).at(col)) change_CT_brightness(*row, c_v_WL, c_v_WW);
    else change_Xray_brightness(*row, c_v_WL, c_v_WW);
    redraw_row(*row);
  } else {
    // Either distance may be absent, and then there is nothing to pan by.
    const auto dx = m_window1.mouse_C_drag_x_g, dy = m_window1.mouse_C_drag_y_g;
    if (!dx || !dy) return;
    m_window1.pan_by(*row, *dx, *dy, pan_speed);
    redraw_row(*row);
  }
}

void Viewer::mouse_C_release() {
  auto row = focused_row();
  if (!row) return;
  const std::string& mode = DF.display_mode[*row];
  std::cout << "中リリース slot " << *row << " mode " << mode << std::endl;
  // A single file has no other slices to bring along.
  if (mode != "interpret" || !is_folder_row(*row)) return;
  const int d_val_x = static_cast<int>(m_window1.mouse_C_drag_release_x);
  const int d_val_y = static_cast<int>(m_window1.mouse_C_drag_release_y);
  // The same signs as in mouse_C_drag, so the other slices move the same way as the one on
  // display.
  change_another_CT_brightness(*row, -d_val_y, d_val_x);
}

void Viewer::mouse_R_click() {
  auto row = focused_row();
  if (!row) return;
  const int slot = *row;
  const std::string mode = DF.display_mode[*row];
  std::cout << "右クリック slot " << slot << " mode " << mode << std::endl;
  auto [size, position] = m_window1.get_window_size(slot);
  // The position arrives as text; std::stoi throws if it is not a number, before any menu has been
  // created.
  const int w_posi_x = std::stoi(position.at(0));
  const int w_posi_y = std::stoi(position.at(1));
  const int menu_posi_x = m_window1.mouse_x + w_posi_x + F_adjust_x;
  const int menu_posi_y = m_window1.mouse_y + w_posi_y + F_adjust_y;

  // Menus of earlier presses are never used again.
  if (!last_menu_.empty() && root.window_exists(last_menu_)) root.call({"destroy", last_menu_});
  const std::string menu = root.unique_name(".viewer_context_menu");
  // Named as a child of the menu, so Tk destroys it together with its parent.
  const std::string mode_menu = menu + ".mode_menu";
  root.call({"menu", menu, "-tearoff", "0"});
  root.call({"menu", mode_menu, "-tearoff", "0"});
  // Recorded as soon as the menus exist, so the next press or the destructor can destroy them even
  // if a call below throws.
  last_menu_ = menu;

  root.call({menu, "add", "cascade", "-label", "モード変換", "-menu", mode_menu});
  // The menu offers the two modes the row is not in. The drawing entry has two conditions, for
  // interpret and for scaling, which only sets its place in the list.
  if (mode != "interpret")
    root.call({mode_menu, "add", "command", "-label", "読影モード", "-command", cmd_interpret_});
  if (mode == "interpret")
    root.call({mode_menu, "add", "command", "-label", "描画モード", "-command", cmd_drawing_});
  if (mode != "scaling")
    root.call({mode_menu, "add", "command", "-label", "拡大・縮小モード", "-command", cmd_scaling_});
  if (mode == "scaling")
    root.call({mode_menu, "add", "command", "-label", "描画モード", "-command", cmd_drawing_});
  root.call({menu, "add", "command", "-label", "スクリーンショット保存", "-command", cmd_screen_shot_});
  if (mode == "drawing") add_drawing_menus(menu);
  if (mode == "drawing") root.call({menu, "add", "command", "-label", "保存", "-command", cmd_save_as_});

  // Posted as a popup: on X11 a plain `post` takes no grab, so a click
  // elsewhere or Escape would leave the menu standing over the image.
  // tk_popup posts at the same screen position and unposts on either.
  root.call({"tk_popup", menu, menu_posi_x, menu_posi_y});
}

void Viewer::mouse_wheel() {
  auto row = focused_row();
  if (!row) return;
  const std::string& mode = DF.display_mode[*row];
  const int delta = m_window1.mouse_wheel;
  std::cout << "ホイール slot " << *row << " mode " << mode << " delta " << delta << std::endl;
  if (mode == "interpret") {
    if (!is_folder_row(*row)) return;
    const int n = slice_count(*row);
    if (n > 0 && delta != 0) {
      const int col = viewer::slice_after_wheel(DF.slice_num.at(*row), n, delta);
      DF.slice_num[*row] = col;
      change_dicom_image(*row, col);
    }
    redraw_row(*row);
  } else {
    // The wheel value is negated for zooming, whereas slice_after_wheel takes it as it comes.
    m_window1.zoom_wheel_center(*row, -delta);
  }
}

void Viewer::keyboard_press() {
  auto row = focused_row();
  if (!row) return;
  const std::string p_key = m_window1.keyboard_code;
  std::cout << "キー入力 slot " << *row << " key " << p_key << std::endl;
  if (p_key == "F1") {
    // Only visibility changes; the texts keep their contents for F2 to show again.
    for (const char* k : corner_keys) overlay_set(*row, k, false);
  } else if (p_key == "F2") {
    if (*row >= static_cast<int>(DF.i_text_handles.size()) || !DF.i_text_handles[*row]) return;
    // The top left text stands for all four: if it is visible, F2 changes nothing.
    auto it = DF.i_text_handles[*row]->find("TOP_LEFT");
    if (it == DF.i_text_handles[*row]->end() || !it->second) return;
    if (!it->second->get_visible())
      for (const char* k : corner_keys) overlay_set(*row, k, true);
  } else if (p_key == "F3") {
    const char* home = std::getenv("HOME");
    screen_shot(std::string(home ? home : "") + "/Desktop");
  }
}

// Only the mode word changes. Zoom, paint and picture stay as they are, and the next input event
// is handled by the new mode.
void Viewer::interpret_mode() {
  auto row = focused_row();
  if (!row) return;
  std::cout << "読影ボタンがおされました。" << std::endl;
  DF.display_mode[*row] = "interpret";
}

void Viewer::scaling_mode() {
  auto row = focused_row();
  if (!row) return;
  std::cout << "拡大縮小ボタンが押されました" << std::endl;
  DF.display_mode[*row] = "scaling";
}
