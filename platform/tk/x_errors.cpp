#include "platform/tk/x_errors.h"

#include <iostream>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // the connection's resource id base and mask
#undef min
#undef max

namespace tk {

namespace {

XErrorHandler previous_handler = nullptr;

// Every id this client creates is resource_base with bits of resource_mask.
bool is_own_resource(Display* display, XID id) {
  const auto* d = reinterpret_cast<const _XDisplay*>(display);
  return (id & ~d->resource_mask) == d->resource_base;
}

int on_x_error(Display* display, XErrorEvent* e) {
  if (e->error_code == BadWindow && !is_own_resource(display, e->resourceid)) {
    std::cout << "[WARN] X error ignored: window 0x" << std::hex << e->resourceid << std::dec
              << " of another program is gone (request " << static_cast<int>(e->request_code) << ")"
              << std::endl;
    return 0;
  }
  return previous_handler(display, e);
}

}  // namespace

void install_x_error_handler() {
  if (previous_handler) return;
  // Tk installs its handler the first time it needs one and keeps what it
  // replaced as the handler of last resort: installed before Tk_Init, ours
  // is that one, below all of Tk's own error handling.
  previous_handler = XSetErrorHandler(&on_x_error);
}

}  // namespace tk
