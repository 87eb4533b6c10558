// App: owner of the program-wide objects (FP, MAX_WINDOWS, m_window1, root,
// DF, w_num, tree, ...). Start-up creates exactly one; each test can build a
// fresh one. Everything here lives on the main (Tk) thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fonts/font_file.h"
#include "platform/tk/interp.h"
#include "study_store/browser_tree.h"
#include "study_store/dicom_file.h"

class mp_window_mod;

struct AppOptions {
  std::string program_dir;  // the folder that holds the program (icon is data/test_ico.ico there)
};

class App {
 public:
  static constexpr int MAX_WINDOWS = 10;

  // Runs start-up up to (not including) the event loop. Throws StartupError
  // when a start-up step fails (missing icon, bad launcher variable, ...).
  explicit App(const AppOptions& opts);
  ~App();

  // The event loop; returns when on_closing has ended it.
  void run();
  void on_closing();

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
};

struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
