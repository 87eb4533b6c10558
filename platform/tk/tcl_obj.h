// TclObj: an owning reference to a Tcl_Obj (reference count held for the
// object's lifetime). Main thread only, like every Tcl call.
#pragma once

#include <tcl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

class TclObj {
 public:
  TclObj() : obj_(nullptr) {}
  explicit TclObj(Tcl_Obj* o) : obj_(o) { if (obj_) Tcl_IncrRefCount(obj_); }
  TclObj(std::string_view utf8);  // NOLINT: text converts implicitly
  TclObj(const char* utf8) : TclObj(std::string_view(utf8)) {}
  TclObj(const std::string& utf8) : TclObj(std::string_view(utf8)) {}
  TclObj(int v);
  TclObj(long v);
  TclObj(double v);
  TclObj(const TclObj& o) : TclObj(o.obj_) {}
  TclObj(TclObj&& o) noexcept : obj_(o.obj_) { o.obj_ = nullptr; }
  TclObj& operator=(TclObj o) noexcept { std::swap(obj_, o.obj_); return *this; }
  ~TclObj() { if (obj_) Tcl_DecrRefCount(obj_); }

  static TclObj list(const std::vector<TclObj>& items);
  static TclObj list(std::initializer_list<TclObj> items) { return list(std::vector<TclObj>(items)); }

  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  std::string str() const;  // UTF-8 text of the value ("" for a null object)

 private:
  Tcl_Obj* obj_;
};

}  // namespace tk
