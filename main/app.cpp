/*
 * Builds the main window and its program-wide objects, then turns user events into changes of the
 * store, the browser tree and the image windows. The constructor registers Tcl commands whose
 * handlers call back into App, so they run on the Tk thread from the event loop. A drop searches
 * the paths, checks the window limit, starts the load and hands its progress to a window of its
 * own. The tree, the store's lists and w_num describe the same series and have to be changed
 * together. Shutdown clears them first, ends the loop, and the destructor then waits for the
 * threads.
 */
#include "main/app.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "main/warning_text.h"
#include "mp_window_mod/mp_window_mod.h"
#include "platform/dicom/decoder_pool.h"
#include "platform/tk/path_text.h"
#include "platform/tk/tkdnd.h"
#include "study_store/progress_window.h"
#include "viewer/viewer.h"

namespace fs = std::filesystem;
using tk::TclObj;

namespace {

// The launcher passes its process id in decimal; anything else is an error.
long long parse_decimal(const std::string& text) {
  // Surrounding white space and one leading plus sign are removed first because std::from_chars
  // accepts neither. The parse must also reach the end of the text: " +42\n" gives 42, while "42x"
  // stops at the x and is rejected.
  size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) throw StartupError("KORVEL_LAUNCHER_PID is empty");
  std::string t = text.substr(b, e - b + 1);
  if (t[0] == '+') t.erase(0, 1);
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw StartupError("KORVEL_LAUNCHER_PID is not a decimal integer: " + text);
  return v;
}

// An empty TMPDIR counts as unset, otherwise the splash file's path would start at the root
// folder.
std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? std::string(t) : std::string("/tmp");
}

}  // namespace

App::App(const AppOptions& opts) {
  // Set before anything else so that tests can replace it later; the lambda uses root_, so it may
  // be called only once the interpreter below exists.
  show_warning = [this](const std::string& title, const std::string& message) { tk_warning(title, message); };

  // The font file is only named here; a missing font shows where text is drawn.
  try {
    FP = fonts::FontProperties::from_file(fonts::windows_font_path, 16);
  } catch (const std::exception& e) {
    // A font that cannot be read does not stop start-up: the path and the size 16 are kept and the
    // reason goes to stderr.
    FP = fonts::FontProperties{fonts::windows_font_path, 16};
    std::cerr << "font: " << e.what() << std::endl;
  }

  try {
    root_ = std::make_unique<tk::Interp>();
  } catch (const tk::TclError& e) {
    throw StartupError(e.what());
  }
  tk::Interp& tcl = *root_;
  // Nothing may appear on screen before every start-up step has succeeded.
  tcl.call({"wm", "withdraw", "."});

  // The window manager opens no window yet, but it works through the
  // interpreter, so it comes right after it.
  m_window1 = std::make_unique<mp_window_mod>(tcl, MAX_WINDOWS);

  auto load_package = [&](const std::string& pkg) {
    if (pkg == "tkdnd") tk::load_tkdnd(tcl);
    else tcl.package_require(pkg);
  };
  // Each package gets two attempts. The extra folders join auto_path only after the first attempt
  // has failed, so an installation that Tcl finds by itself takes precedence; a second failure
  // ends start-up.
  for (const char* pkg : {"tkdnd", "img::ico"}) {
    try {
      load_package(pkg);
    } catch (const tk::TclError&) {
      tcl.call({"lappend", "auto_path", "/usr/lib/tkdnd2.6", "/usr/lib/tcltk/x86_64-linux-gnu"});
      try {
        load_package(pkg);
      } catch (const tk::TclError& e) {
        throw StartupError(std::string("package ") + pkg + ": " + e.what());
      }
    }
  }

  path = opts.program_dir;
  icon_path = path + "/data/test_ico.ico";
  std::cout << "アイコンファイルのパス：" << icon_path << std::endl;
  try {
    // The image command returns the name of the new photo, which the next call needs. With
    // -default the icon also applies to toplevels created later, so image windows get it without a
    // call of their own.
    TclObj img = tcl.call({"image", "create", "photo", "-file", icon_path});
    tcl.call({"wm", "iconphoto", ".", "-default", img});
  } catch (const tk::TclError& e) {
    throw StartupError("icon " + icon_path + ": " + e.what());
  }

  if (const char* pid = std::getenv("KORVEL_LAUNCHER_PID")) {
    const long long n = parse_decimal(pid);
    // The name is built from the parsed number, not from the variable's text, so " +42" and "42"
    // lead to the same file, onefile_42_splash_feedback.tmp. A file that does not exist is fine;
    // one that exists but cannot be deleted ends start-up.
    splash_filename = temp_folder() + "/onefile_" + std::to_string(n) + "_splash_feedback.tmp";
    std::error_code ec;
    if (fs::exists(splash_filename, ec)) {
      if (!fs::remove(splash_filename, ec) || ec)
        throw StartupError("cannot delete " + splash_filename + ": " + ec.message());
    }
  }
  std::cout << "Splash Screen has been removed" << std::endl;

  // The decoders start while the window comes up, ready for the first drop.
  dicom::start_decoders_ahead();
  DF = std::make_unique<Dicom_file>();
  w_num.clear();
  // The viewer is given the store, the window manager and w_num themselves, so all of them must
  // exist by now, and later code empties them in place instead of replacing them.
  viewer = std::make_unique<Viewer>(tcl, *DF, *m_window1, w_num, FP);
  thread_comp_check = [this](int added_series, int before_series) {
    viewer->thread_comp_check(added_series, before_series);
  };

  tcl.call({"wm", "title", ".", "DICOM Korvel Viewer ver 1.0"});
  tcl.call({"wm", "geometry", ".", "850x350"});
  tcl.call({"wm", "resizable", ".", "0", "0"});
  // The command must return a Tcl result, hence the empty object; most handlers below do the same.
  tcl.create_command("on_closing", [this](auto) { on_closing(); return TclObj(); });
  tcl.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", "on_closing"});

  tcl.call({"ttk::frame", main});
  tcl.call({"ttk::frame", bottom});
  tcl.call({"grid", main, "-row", "0", "-column", "0", "-sticky", "nsew"});
  tcl.call({"grid", bottom, "-row", "1", "-column", "0", "-sticky", "ew"});
  tcl.call({"grid", "rowconfigure", ".", "0", "-weight", "1"});
  tcl.call({"grid", "rowconfigure", ".", "1", "-weight", "0"});
  tcl.call({"grid", "columnconfigure", ".", "0", "-weight", "1"});

  const std::string tv = main + ".tree";
  // The column names go in as one Tcl list object, since -columns takes a single value. The row
  // and col columns are headed Study and Slice on screen.
  tcl.call({"ttk::treeview", tv, "-columns", TclObj::list({"fullpath", "kind", "row", "col"}), "-selectmode",
            "extended"});
  tcl.call({tv, "configure", "-show", TclObj::list({"tree", "headings"})});
  tcl.call({tv, "heading", "#0", "-text", "ファイル / フォルダ", "-anchor", "w"});
  tcl.call({tv, "column", "#0", "-width", "180", "-anchor", "w"});
  const struct { const char* col; const char* heading; const char* width; } columns[] = {
      {"fullpath", "パス", "420"}, {"kind", "種類", "50"}, {"row", "Study", "50"}, {"col", "Slice", "50"}};
  for (const auto& c : columns) tcl.call({tv, "heading", c.col, "-text", c.heading, "-anchor", "w"});
  for (const auto& c : columns) tcl.call({tv, "column", c.col, "-width", c.width, "-anchor", "w"});
  tree = std::make_unique<TkBrowserTree>(tcl, tv);

  // ttk keeps style settings per theme, so the theme has to be chosen before the heading colours
  // are configured; the other way round they would belong to the theme just left.
  tcl.call({"ttk::style", "theme", "use", "clam"});
  std::cout << tcl.call({"ttk::style", "theme", "use"}).str() << std::endl;
  tcl.call({"ttk::style", "configure", "Treeview.Heading", "-background", "#e0e0e0", "-foreground", "black",
            "-borderwidth", "1", "-relief", "raised"});
  tcl.call({"ttk::style", "map", "Treeview.Heading", "-background", TclObj::list({"active", "#c0c0c0"})});

  // Bar and tree are linked both ways: the bar's -command scrolls the tree, and the tree's scroll
  // commands, set below, move the bar when the view changes by other means.
  tcl.call({"ttk::scrollbar", ys, "-orient", "vertical", "-command", TclObj::list({tv, "yview"})});
  tcl.call({"ttk::scrollbar", xs, "-orient", "horizontal", "-command", TclObj::list({tv, "xview"})});
  tcl.call({tv, "configure", "-yscrollcommand", TclObj::list({ys, "set"}), "-xscrollcommand",
            TclObj::list({xs, "set"})});
  tcl.call({"grid", tv, "-row", "0", "-column", "0", "-sticky", "nsew"});
  tcl.call({"grid", ys, "-row", "0", "-column", "1", "-sticky", "ns"});
  tcl.call({"grid", xs, "-row", "1", "-column", "0", "-sticky", "ew"});
  // Only the tree's cell has a weight, so it takes up all spare room while the scroll bars keep
  // their thickness.
  tcl.call({"grid", "rowconfigure", main, "0", "-weight", "1"});
  tcl.call({"grid", "columnconfigure", main, "0", "-weight", "1"});

  tcl.create_command("on_menu_delete", [this](auto) { on_menu_delete(); return TclObj(); });
  tcl.call({"menu", context_menu, "-tearoff", "0"});
  tcl.call({context_menu, "add", "command", "-label", "削除", "-command", "on_menu_delete"});

  // tkdnd takes the handler's result as the drop's action.
  tcl.create_command("drop", [this](std::span<Tcl_Obj* const> objv) {
    // objv[0] is the command's own name, so the dropped data is objv[1]; without it the drop is
    // handled as an empty list.
    drop(objv.size() > 1 ? TclObj(objv[1]) : TclObj(""));
    return TclObj("copy");
  });
  tcl.call({"tkdnd::drop_target", "register", tv, "DND_Files"});
  tcl.call({"bind", tv, "<<Drop>>", "drop %D"});
  tcl.create_command("show_pending_warnings", [this](auto) { show_pending_warnings(); return TclObj(); });

  tcl.create_command("on_tree_select", [this](auto) { on_tree_select(); return TclObj(); });
  tcl.create_command("refocus_tree", [this](std::span<Tcl_Obj* const> objv) {
    if (objv.size() > 1) refocus_tree(TclObj(objv[1]).str());
    return TclObj();
  });
  tcl.call({"bind", tv, "<<TreeviewSelect>>", "on_tree_select"});

  tcl.create_command("test_select", [this](auto) { test_select(); return TclObj(); });
  // A binding on the toplevel also fires for the widgets inside it, so F5 works while the tree has
  // the keyboard focus.
  tcl.call({"bind", ".", "<F5>", "test_select"});

  // Needs the viewer created above, because the callbacks take a reference to it.
  register_image_window_callbacks();

  tcl.create_command("tree_on_right_click", [this](std::span<Tcl_Obj* const> objv) {
    // Four words are the command name and three numbers: %y is relative to the tree, to find the
    // item under the pointer, while %X and %Y are screen coordinates.
    if (objv.size() < 4) throw std::runtime_error("tree_on_right_click: y x_root y_root expected");
    auto num = [&](size_t i) { return std::stoi(TclObj(objv[i]).str()); };
    tree_on_right_click(num(1), num(2), num(3));
    return TclObj();
  });
  tcl.call({"bind", tv, "<Button-3>", "tree_on_right_click %y %X %Y"});

  tcl.create_command("clear_button_command", [this](auto) { clear_button_command(); return TclObj(); });
  tcl.call({"ttk::button", clear_button, "-text", "クリア", "-command", "clear_button_command"});
  tcl.call({"pack", clear_button, "-side", "right", "-padx", "10", "-pady", "10"});

  tcl.call({"wm", "deiconify", "."});
}

// The wait comes before any member is destroyed, since the load's threads work on DF and the
// progress windows.
App::~App() { join_threads(); }

void App::run() { root_->main_loop(); }

void App::on_closing() {
  std::cout << "ウィンドウが閉じられます" << std::endl;
  // Clearing comes first because it still needs the tree and the image windows, which go away with
  // the main window.
  clear_list();
  root_->quit();
  root_->call({"destroy", "."});
}

void App::tk_warning(const std::string& title, const std::string& message) {
  tk::Interp& tcl = *root_;
  // Tk's box wraps its text at 3 inches, at spaces first, which breaks a
  // Japanese sentence mid-phrase and can start a line with "。". Here it
  // does not wrap: every line of the text stands whole, and only a line too
  // wide for the screen (beside the icon and the box's margins) is broken,
  // where Japanese text may break.
  auto pixels = [&](const TclObj& r) { return std::stoi(r.str()); };
  // Two inches are set aside: on a screen 1920 pixels wide at 96 dpi that is 192 pixels, which
  // leaves 1728 for a line.
  const int room = pixels(tcl.call({"winfo", "screenwidth", "."})) - pixels(tcl.call({"winfo", "pixels", ".", "2i"}));
  const std::string shown = warning_text::fit_lines(message, room, [&](std::string_view piece) {
    return pixels(tcl.call({"font", "measure", "TkCaptionFont", "-displayof", ".", std::string(piece)}));
  });
  // A wrap length of 0 turns Tk's own wrapping off. The option database is read when a widget is
  // created, so this has to precede the message box.
  tcl.call({"option", "add", "*Dialog.msg.wrapLength", 0, "userDefault"});
  tcl.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", title, "-message", shown});
}

void App::warn_after_drop(const std::string& title, const std::string& message) {
  pending_warnings_.emplace_back(title, message);
  // One idle call shows the whole queue, so a second is not armed. The flag is set only after the
  // call has been registered; if that throws, the next warning tries again.
  if (warnings_armed_) return;
  root_->call({"after", "idle", "show_pending_warnings"});
  warnings_armed_ = true;
}

void App::show_pending_warnings() {
  // Resets the flag on every way out, also when show_warning throws. If it stayed set, later
  // warnings would be queued but never shown.
  struct Disarm {
    bool& armed;
    ~Disarm() { armed = false; }
  } disarm{warnings_armed_};
  warnings_armed_ = true;  // a drop made while a box stands only queues its own
  while (!pending_warnings_.empty() && !root_->quitting()) {
    // The entry leaves the queue before its box opens, because the box runs a nested event loop in
    // which another drop can append to the queue. The loop condition then picks up what was added.
    const auto [title, message] = std::move(pending_warnings_.front());
    pending_warnings_.pop_front();
    show_warning(title, message);
  }
}

void App::drop(const TclObj& data) {
  // Two loads would share the store's counters and load range; a failed
  // load's rows stay until its progress window is cancelled.
  if (DF->busy()) {
    warn_after_drop("読み込み中", "読み込み中のため、追加できません。読み込み完了後に再度ドロップしてください。");
    return;
  }
  // The sizes before the search mark where the new rows begin; the limit check, the rollback and
  // the load range all rest on them.
  const int before_series = static_cast<int>(DF->ret_directory.size());
  const int before_win = static_cast<int>(w_num.size());

  std::vector<std::string> paths;
  for (const auto& e : root_->list_elements(data)) paths.push_back(tk::path_from_tcl_text(e.str()));

  const int found = DF->serch_file(*tree, paths, true);
  std::cout << "見つかったdicomファイル数：" << found << std::endl;
  if (found == 0) {
    warn_after_drop("エラー", "dicomファイルは見つかりませんでした。");
    return;
  }

  const int after_series = static_cast<int>(DF->ret_directory.size());
  const int added_series = after_series - before_series;

  // With 7 windows open, 3 new series still fit (10); with 8 open they make 11 and the drop is
  // refused as a whole. The search has already added its rows by then, so they are taken back from
  // the tree, both path lists and the index map. This relies on top-level tree items standing in
  // row order.
  if (before_win + added_series > MAX_WINDOWS) {
    const auto top = tree->children("");
    for (size_t i = static_cast<size_t>(before_series); i < top.size(); ++i) tree->remove(top[i]);
    DF->ret_directory.resize(static_cast<size_t>(before_series));
    DF->d_data.resize(static_cast<size_t>(before_series));
    std::erase_if(DF->index_to_iid, [&](const auto& kv) { return kv.first.first >= before_series; });
    warn_after_drop("上限", "表示ウィンドウは最大 " + std::to_string(MAX_WINDOWS) + " 個までです。\n現在 " +
                                std::to_string(before_win) + " 個開いているため、これ以上追加できません。");
    return;
  }

  // load_end is one past the last new row: with 2 series before and 5 after, the new rows are 2, 3
  // and 4.
  DF->load_start = before_series;
  DF->load_end = after_series;
  DF->open_dicom_file();
  std::erase_if(progress_windows, [](const auto& pw) { return pw->finished(); });
  // The callback is clear_list itself and not the button's handler, which would refuse while the
  // store is busy.
  progress_windows.push_back(std::make_unique<ProgressWindow>(*root_, *DF, [this] { clear_list(); }));
  progress_windows.back()->start_processing();
  if (thread_comp_check) thread_comp_check(added_series, before_series);
}

void App::clear_button_command() {
  if (DF->busy()) {
    // Shown directly instead of queued, as no drag source is waiting for this handler to return.
    show_warning("読み込み中", "読み込み中のため、クリアできません。キャンセルしてください。");
    return;
  }
  clear_list();
}

void App::clear_list() {
  // Rows of a running load that have not been appended yet must not land in
  // the emptied store.
  DF->discard_pending_rows();

  for (const auto& iid : tree->children("")) tree->remove(iid);
  for (int slot : w_num) {
    // A window that fails to close is only logged, so that the remaining windows and the lists
    // below are still cleared.
    try {
      m_window1->close_s_window(slot);
    } catch (const std::exception& e) {
      std::cout << "[WARN] close_s_window failed: " << e.what() << std::endl;
    }
  }
  w_num.clear();

  // These lists are indexed by the same row number, so they are emptied together; one left filled
  // would pair the next load's rows with old entries. A new per-row list in the store has to be
  // added here too.
  Dicom_file& d = *DF;
  d.ret_directory.clear();
  d.dicom_tags.clear();
  d.i_text_handles.clear();
  d.i_data.clear();
  d.i_screen.clear();
  d.w_WL.clear();
  d.xray_WL.clear();
  d.xray_WW.clear();
  d.slice_num.clear();
  d.display_mode.clear();
  d.h_write_layer.clear();
  d.h_rgb_image.clear();
  d.h_tool.clear();
  d.h_alpha.clear();
  d.h_color.clear();
  d.h_radius.clear();
  d.last_mouse_pos.clear();
  d.d_data.clear();
  d.index_to_iid.clear();
}

void App::register_image_window_callbacks() {
  m_window1->set_subwindow_close_fun([this](int win_id) { on_subwindow_closed(win_id); });
  // The callbacks hold a reference to the Viewer object, not to the unique_ptr, so replacing
  // viewer means registering them again.
  Viewer& v = *viewer;
  m_window1->set_mouse_R_click_func([&v] { v.mouse_R_click(); });
  m_window1->set_mouse_L_click_func([&v] { v.mouse_L_click(); });
  m_window1->set_mouse_wheel_func([&v] { v.mouse_wheel(); });
  m_window1->set_mouse_L_drag_func([&v] { v.mouse_L_drag(); });
  m_window1->set_mouse_C_click_func([&v] { v.mouse_C_click(); });
  m_window1->set_mouse_C_drag_func([&v] { v.mouse_C_drag(); });
  m_window1->set_mouse_R_release_func([&v] { v.mouse_C_release(); });
  m_window1->set_keyboard_press_func([&v] { v.keyboard_press(); });
}

void App::join_threads() {
  // The main window may be gone: the progress threads must stop reaching it.
  for (auto& pw : progress_windows) pw->detach_from_ui();
  // DF is tested because it is created partway through start-up. All progress windows are detached
  // before the first join, and their own threads are joined last.
  if (DF) DF->join_loading_thread();
  for (auto& pw : progress_windows) pw->join();
}
