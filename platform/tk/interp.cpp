#include "platform/tk/interp.h"

#include <iostream>

#include "platform/tk/post_to_ui.h"
#include "platform/tk/x_errors.h"

namespace tk {

struct Interp::CommandSlot {
  Command fn;
};

Interp::Interp() : interp_(Tcl_CreateInterp()) {
  install_x_error_handler();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    throw TclError("Tk could not start: " + msg);
  }
  // Tk registers every interpreter under a name on the display, where any
  // other client can find it (winfo interps) and make it run a script with
  // send. This program never uses send; deleting the command also takes the
  // name out of the display's registry, so such requests find nobody.
  Tcl_DeleteCommand(interp_, "send");
  init_post_to_ui();
}

Interp::~Interp() {
  // Closures posted for this interpreter's objects must not run in a later one.
  retire_posted_events();
  // A script may already have deleted the interpreter.
  if (!Tcl_InterpDeleted(interp_)) Tcl_DeleteInterp(interp_);
}

TclObj Interp::call(const std::vector<TclObj>& words) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(words.size());
  for (const auto& w : words) raw.push_back(w.get());
  // Keep the words alive for the whole call even if the command drops them.
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
  TclObj result(Tcl_GetObjResult(interp_));
  if (rc != TCL_OK) throw TclError(result.str());
  return result;
}

TclObj Interp::eval_script(const std::string& script) {
  int rc = Tcl_EvalEx(interp_, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
  TclObj result(Tcl_GetObjResult(interp_));
  if (rc != TCL_OK) throw TclError(result.str());
  return result;
}

int Interp::trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* slot = static_cast<CommandSlot*>(cd);
  try {
    TclObj r = slot->fn(std::span<Tcl_Obj* const>(objv, static_cast<size_t>(objc)));
    if (r) Tcl_SetObjResult(interp, r.get());
    else Tcl_ResetResult(interp);
  } catch (const std::exception& e) {
    std::cerr << "error in " << Tcl_GetString(objv[0]) << ": " << e.what() << std::endl;
    // Clears whatever the failed command left, so the caller sees an empty result along with
    // TCL_OK.
    Tcl_ResetResult(interp);
  } catch (...) {
    std::cerr << "error in " << Tcl_GetString(objv[0]) << ": unknown exception" << std::endl;
    Tcl_ResetResult(interp);
  }
  return TCL_OK;
}

// Tcl calls this when the command is deleted or replaced or its interpreter goes away, which ends
// the slot's life.
void Interp::delete_slot(ClientData cd) { delete static_cast<CommandSlot*>(cd); }

void Interp::create_command(const std::string& name, Command fn) {
  auto* slot = new CommandSlot{std::move(fn)};
  Tcl_CreateObjCommand(interp_, name.c_str(), &Interp::trampoline, slot, &Interp::delete_slot);
}

void Interp::delete_command(const std::string& name) { Tcl_DeleteCommand(interp_, name.c_str()); }

std::string Interp::unique_name(const std::string& prefix) {
  // One counter serves all prefixes: "a" and then "b" give "a1" and "b2".
  return prefix + std::to_string(++serial_);
}

std::string Interp::package_require(const std::string& name) {
  return call({"package", "require", name}).str();
}

std::vector<TclObj> Interp::list_elements(const TclObj& list) {
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp_, list.get(), &n, &elems) != TCL_OK)
    throw TclError(Tcl_GetStringResult(interp_));
  std::vector<TclObj> out;
  out.reserve(static_cast<size_t>(n));
  // elems points into the list's own storage, so each element gets a reference of its own to stay
  // valid after the list changes.
  for (int i = 0; i < n; ++i) out.emplace_back(elems[i]);
  return out;
}

std::vector<std::string> Interp::split_list(const TclObj& list) {
  std::vector<std::string> out;
  for (const auto& e : list_elements(list)) out.push_back(e.str());
  return out;
}

void Interp::update() {
  // Ends once no event is ready; events queued by the handlers meanwhile are processed too.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

void Interp::main_loop() {
  // Lets the loop be started again after an earlier quit(). A quit() from a handler takes effect
  // when that event is done.
  quit_ = false;
  while (!quit_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

Tk_Window Interp::window(const std::string& path) const {
  Tk_Window mw = Tk_MainWindow(interp_);
  if (!mw) return nullptr;
  Tk_Window w = Tk_NameToWindow(interp_, path.c_str(), mw);
  // A failed lookup leaves an error message in the interpreter, which must not pass for a later
  // result.
  if (!w) Tcl_ResetResult(interp_);
  return w;
}

}  // namespace tk
