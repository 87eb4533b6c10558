// Dicom_file: the study store. Every dropped series is a row of parallel
// per-row lists; a folder row's per-slice entries are lists indexed by col.
//
// Threads: every list, the map and the view state belong to the main (Tk)
// thread. The loading thread reads only the paths it was handed when the load
// started and hands each finished row back to the main thread (post_to_ui),
// which appends all of the row's lists at once; so no reader ever sees half a
// row. The counters and flags below are atomic because the loading and
// progress threads read or write them.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <xtensor/xtensor.hpp>

#include "platform/array/image.h"
#include "platform/dicom/dicom_reader.h"
#include "study_store/browser_tree.h"

namespace plot { class ImageArtist; class TextArtist; }

// A folder row's slice paths: one list shared by ret_directory and d_data, so
// a path removed through one is gone from the other.
using SlicePaths = std::shared_ptr<std::vector<std::string>>;
// A single-file row holds its path; a folder row its shared slice list.
using PathEntry = std::variant<std::string, SlicePaths>;

// A per-row entry: a plain value for a single-file row, a list by col for a
// folder row. "Is a list" is std::holds_alternative<std::vector<T>>.
template <class T> using PerRow = std::variant<T, std::vector<T>>;

template <class T> bool is_list(const PerRow<T>& e) { return std::holds_alternative<std::vector<T>>(e); }

// Window level and width of a CT slice, in rescaled units; changed in place.
struct WindowPair {
  double WL;  // 0028,1050 (first value)
  double WW;  // 0028,1051 (first value)
};
// A CT slice's pair, or none for a radiograph (None / [None]).
using WindowEntry = std::optional<WindowPair>;

// One file's data elements that have a keyword, keyword to value, in file order.
using TagsMap = std::shared_ptr<const dicom::DataSet>;

// The four corner texts of a window, by "TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT", "BOTTOM_RIGHT".
using TextHandles = std::map<std::string, std::shared_ptr<plot::TextArtist>>;

using RowCol = std::pair<int, std::optional<int>>;  // col none for a row's top item

class Dicom_file {
 public:
  Dicom_file();  // prints "イニシャライズ処理"

  // --- per-row lists, in declaration order ---------------------------------
  std::vector<PathEntry> ret_directory;
  std::atomic<int> dicom_f_num{0};  // DICOM files found by the latest search
  std::atomic<int> comp_num{0};     // files read by the current load
  std::vector<PerRow<TagsMap>> dicom_tags;
  std::vector<std::optional<TextHandles>> i_text_handles;
  std::vector<PerRow<arr::Image>> i_data;
  std::vector<std::shared_ptr<plot::ImageArtist>> i_screen;  // null = none
  std::vector<int> slice_num;
  // Single-file row: one entry (col 0); folder row: one per col.
  std::vector<std::vector<WindowEntry>> w_WL;
  std::vector<PerRow<double>> xray_WL;
  std::vector<PerRow<double>> xray_WW;
  std::atomic<bool> cancel_flag{false};
  std::vector<std::string> display_mode;
  std::vector<std::optional<xt::xtensor<float, 3>>> h_write_layer;   // H × W × 4 RGBA
  std::vector<std::optional<xt::xtensor<uint8_t, 3>>> h_rgb_image;   // H × W × 3 grey
  std::vector<std::string> h_tool;
  std::vector<double> h_alpha;
  std::vector<std::array<double, 4>> h_color;
  std::vector<int> h_radius;
  std::vector<std::array<std::optional<int>, 2>> last_mouse_pos;
  std::vector<PathEntry> d_data;
  std::map<RowCol, std::string> index_to_iid;

  // How the loading thread of the latest load stands, for the progress
  // thread: its full bar closes the window only once the load has ended
  // without a failure; a failure after the last file was counted keeps the
  // window, as any unreadable file does, until it is cancelled or closed.
  enum class LoaderState { running, ended, failed };
  std::atomic<LoaderState> loader_state{LoaderState::ended};

  // --- the current load ------------------------------------------------------
  std::optional<int> load_start;  // first row of the next load
  std::optional<int> load_end;    // one past its last row
  std::thread loading_thread;     // the thread of the latest load (joined before a new one starts)

  // Starts loading rows load_start .. load_end - 1 on loading_thread; returns
  // at once. Main thread.
  void open_dicom_file();
  // The loader, run on loading_thread.
  void load_files();
  // Whether the latest load is still running as the main thread sees it: true
  // until the last row the loader handed back has been appended. Main thread.
  bool loading_thread_alive() const;
  // Whether a load holds the store: it is running; or it has ended and the
  // watch of its drop has not yet decided whether its windows open; or it
  // stopped at a file it could not read and its rows (the failing one
  // without loaded lists) stay until its progress window is cancelled or
  // closed, which clears. While busy, no drop, clear button or deletion may
  // change the rows. Main thread.
  bool busy() const;
  // The watch of a drop (the viewer's completion check) holds the store from
  // its first check of the running load until it has decided; a second load
  // started in between would be taken for the first. Main thread.
  void watch_load() { load_watched_ = true; }
  void load_watch_decided() { load_watched_ = false; }
  // Makes rows still on their way from a running load be dropped instead of
  // appended, and releases the store from a failed load (the clear calls
  // it). Main thread.
  void discard_pending_rows();
  // Waits for the loading thread to end (shutdown).
  void join_loading_thread();
  // Bumped by discard_pending_rows(); a load appends its rows only while the
  // generation it started under is still current. Main thread.
  int load_generation = 0;
  ~Dicom_file();  // waits for a load still running (loader.cpp)

  // --- operations --------------------------------------------------------------
  static bool is_dicom(const std::string& file_path);
  void set_index(BrowserTree& tree, const std::string& iid, int row, std::optional<int> col);
  int serch_file(BrowserTree& tree, const std::vector<std::string>& paths, bool append = false);

  // --- window values and slice deletion (window_values.cpp; main thread) ----
  // The image clipped to WL - floor(WW/2) .. WL + floor(WW/2), as a new
  // float32 array; when the bounds cross, every element becomes the upper one.
  static xt::xtensor<float, 2> apply_window(const arr::Image& image, double WL, double WW);
  static xt::xtensor<float, 2> apply_window(const xt::xtensor<float, 2>& image, double WL, double WW);
  // Adds the steps to the pair w_WL[now_w][slice_num] in place, without
  // limits. Throws std::out_of_range for a row or col that does not exist and
  // std::logic_error when the entry is a radiograph's (no pair).
  void change_W_level(int now_w, int slice_num, double c_v_WL, double c_v_WW);
  // Removes the given cols from a folder row (the row stays, also when it is
  // left empty) and keeps slice_num[row] in range. Rows out of range,
  // single-file rows and cols out of range are ignored.
  void delete_cols_in_row(int row, const std::set<int>& cols);

 private:
  // Loader bookkeeping (loader.cpp; main thread). Closures the loading thread
  // posts reach the store through alive_, which the destructor empties, so a
  // closure that runs after the store is gone does nothing.
  bool load_running_ = false;
  bool load_failed_ = false;  // the latest load ended at an unreadable file; no clear since
  bool load_watched_ = false;  // a drop's watch has not decided yet
  std::shared_ptr<Dicom_file*> alive_ = std::make_shared<Dicom_file*>(this);
  struct LoadJob;
  std::shared_ptr<const LoadJob> load_job_;
};
