/*
 * Builds Tcl values from C++ ones and reads their text back. The constructors here delegate to the
 * one taking a Tcl_Obj, which takes the reference.
 */
#include "platform/tk/tcl_obj.h"

namespace tk {

TclObj::TclObj(std::string_view utf8)
    : TclObj(Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()))) {}
TclObj::TclObj(int v) : TclObj(Tcl_NewIntObj(v)) {}
TclObj::TclObj(long v) : TclObj(Tcl_NewLongObj(v)) {}
TclObj::TclObj(double v) : TclObj(Tcl_NewDoubleObj(v)) {}

TclObj TclObj::list(const std::vector<TclObj>& items) {
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  // The new list takes its own references, so items may go afterwards, but none may be null.
  for (const auto& i : items) raw.push_back(i.get());
  return TclObj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

std::string TclObj::str() const {
  if (!obj_) return {};
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return std::string(s, static_cast<size_t>(len));
}

}  // namespace tk
