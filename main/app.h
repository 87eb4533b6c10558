// App: owner of the program-wide objects (FP, MAX_WINDOWS, m_window1, root,
// DF, w_num, tree, ...). Start-up creates exactly one; each test can build a
// fresh one. Everything here lives on the main (Tk) thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/fonts/font_file.h"
#include "platform/tk/interp.h"
#include "study_store/browser_tree.h"
#include "study_store/dicom_file.h"

class mp_window_mod;
class Viewer;
class ProgressWindow;

struct AppOptions {
  std::string program_dir;  // the folder that holds the program (icon is data/test_ico.ico there)
};

class App {
 public:
  static constexpr int MAX_WINDOWS = 10;

  // Runs start-up up to (not including) the event loop. Throws StartupError
  // when a start-up step fails (missing icon, bad launcher variable, ...).
  // The main window is withdrawn until every step has succeeded, so a failed
  // start-up never shows a window.
  explicit App(const AppOptions& opts);
  ~App();  // waits for the threads of a load (join_threads)

  // The event loop; returns when on_closing has ended it.
  void run();
  void on_closing();

  // Handler of tkdnd's <<Drop>> on the tree; data is the %D field, a Tcl
  // list of paths (each the text of its bytes, platform/tk/path_text.h).
  // Everything a drop does is done when it returns; its warning box is only
  // queued (warn_after_drop).
  void drop(const tk::TclObj& data);
  // Empties the browser, closes every image window, empties w_num and every
  // list of the store. Always clears, also during a load.
  void clear_list();
  // The "クリア" button: refused while a load holds the store (DF->busy()),
  // else clear_list.
  void clear_button_command();
  void test_select();     // <F5> on the main window
  void on_menu_delete();  // the context menu's "削除"
  // The image windows' callbacks with m_window1 (start-up's step for them).
  void register_image_window_callbacks();

  // --- browser selection (browser_selection.cpp) ---
  struct TreeIndex {
    std::optional<int> row, col;
    std::string kind;
  };
  TreeIndex _tree_get_index(const std::string& iid);
  std::optional<std::string> _find_first_file_under(const std::string& iid);
  void _safe_change_to(std::optional<int> row, std::optional<int> slice_num);
  void on_tree_select();
  void select_by_index(int row, std::optional<int> col = std::nullopt);
  // The 1 ms refocus after a selection: keyboard focus to the tree, iid its focus item.
  void refocus_tree(const std::string& iid);

  // --- deletion and renumbering (deletion.cpp) ---
  void tree_on_right_click(int y, int x_root, int y_root);
  // Whole series; already_closed: their windows are gone (close box).
  void on_menu_delete_row_only(const std::set<int>& rows_to_delete, bool already_closed = false);
  void rebuild_indices_from_tree_for_df();
  void rebuild_one_row_children_index(int row);
  void on_subwindow_closed(int win_id);

  // Waits until the threads of every load have ended: the loading thread and
  // the progress windows' threads (which stop touching Tk first). Shutdown
  // and ~App call it.
  void join_threads();

  tk::Interp& interp() { return *root_; }

  // --- program-wide objects (names as the design gives them) ---
  // Declared first so it is destroyed last: windows, canvases and commands
  // of the objects below belong to it.
  std::unique_ptr<tk::Interp> root_;      // `root` is the Tk main window "."
  fonts::FontProperties FP;
  std::unique_ptr<mp_window_mod> m_window1;
  std::string path;                       // folder of the program
  std::string icon_path;
  std::string splash_filename;            // set only when a launcher announced itself
  std::unique_ptr<Dicom_file> DF;
  std::vector<int> w_num;
  std::unique_ptr<TkBrowserTree> tree;    // the browser tree, ".main.tree"
  // The image viewer; refers to the objects above, so it is declared after them.
  std::unique_ptr<Viewer> viewer;

  // Widget paths of the main window.
  std::string main = ".main";             // frame of the tree and its scroll bars
  std::string bottom = ".bottom";         // frame of the clear button
  std::string ys = ".main.ys", xs = ".main.xs";
  std::string context_menu = ".context_menu";
  std::string clear_button = ".bottom.clear_button";

  // Watches a started load and opens the new series' windows when it has
  // ended; called by drop after the progress window has started. Unset: no
  // watch.
  std::function<void(int added_series, int before_series)> thread_comp_check;

  // Shows a warning message box with one OK button and returns when it has
  // been dismissed. Tests replace it to capture title and text.
  std::function<void(const std::string& title, const std::string& message)> show_warning;

  // Queues a drop's warning box. tkdnd answers the drag source only when the
  // drop handler has returned, and a box stands in a nested event loop: shown
  // inside the handler it would keep the source's drag pending for as long
  // as it stands. So the box comes from the event loop once the handler has
  // returned (an idle call); what the drop did before its warning is already
  // done then. Boxes queued meanwhile (a further drop while one stands) are
  // shown one after another, in order, never one inside another.
  void warn_after_drop(const std::string& title, const std::string& message);
  // Shows the queued boxes now; the idle call runs it, tests may call it.
  void show_pending_warnings();

  // Progress windows of the loads whose threads may still run, so that those
  // can be joined at exit; a drop lets go of those that have ended, with
  // their commands. Declared after DF, which they refer to.
  std::vector<std::unique_ptr<ProgressWindow>> progress_windows;

 private:
  void tk_warning(const std::string& title, const std::string& message);

  std::deque<std::pair<std::string, std::string>> pending_warnings_;  // title, message
  bool warnings_armed_ = false;  // the idle call is armed or its boxes are being shown
};

struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
