// Interp: one Tcl interpreter with Tk loaded, and the ways this program talks
// to it. Every call is made from the thread that created the interpreter (the
// main thread); worker threads use post_to_ui().
//
// Outside text (paths, DICOM values) only ever travels as Tcl_Obj words of a
// command (call()), never spliced into a script. eval_script() is for this
// program's own constant scripts.
#pragma once

#include <tcl.h>
#include <tk.h>

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/tk/tcl_obj.h"

namespace tk {

struct TclError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A C++ command callable from Tcl. objv[0] is the command name. The returned
// object becomes the command result (a null TclObj gives the empty result).
// Any exception is caught at the boundary: it is written to standard error
// and the command returns normally, so an event handler ends and the event
// loop goes on.
using Command = std::function<TclObj(std::span<Tcl_Obj* const> objv)>;

class Interp {
 public:
  // Creates the interpreter and loads Tk, with the X error handler of
  // x_errors.h beneath Tk's, and without Tk's send: no other client of the
  // display can reach the interpreter. Throws TclError when Tk cannot start
  // (no display).
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }
  Tk_Window main_window() const { return Tk_MainWindow(interp_); }

  // Runs one command made of the given words (Tcl_EvalObjv). Throws TclError
  // with the interpreter's message on error.
  TclObj call(const std::vector<TclObj>& words);
  TclObj call(std::initializer_list<TclObj> words) { return call(std::vector<TclObj>(words)); }
  // Runs a constant script of this program. Throws TclError on error.
  TclObj eval_script(const std::string& script);

  // Registers fn as the Tcl command `name`; it is removed with the interpreter.
  void create_command(const std::string& name, Command fn);
  // Deletes a command created by create_command (no error when absent).
  void delete_command(const std::string& name);
  // A fresh, unique command name with the given prefix (for per-widget commands).
  std::string unique_name(const std::string& prefix);

  // package require; throws TclError when the package cannot be loaded.
  std::string package_require(const std::string& name);

  // Splits a Tcl list into its elements (as Tcl does, braces removed).
  std::vector<std::string> split_list(const TclObj& list);
  std::vector<TclObj> list_elements(const TclObj& list);

  // Processes pending events, without waiting (update).
  void update();
  // Runs the event loop until quit() is called or the main window is gone.
  void main_loop();
  void quit() { quit_ = true; }
  bool quitting() const { return quit_; }

  // Tk window handle for a path name, or nullptr when no such window exists.
  Tk_Window window(const std::string& path) const;
  bool window_exists(const std::string& path) const { return window(path) != nullptr; }

 private:
  struct CommandSlot;
  static int trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static void delete_slot(ClientData cd);

  Tcl_Interp* interp_;
  bool quit_ = false;
  unsigned long serial_ = 0;
};

}  // namespace tk
