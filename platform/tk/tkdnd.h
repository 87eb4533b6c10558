// Loading tkdnd for drop targets inside nested widgets.
#pragma once

#include "platform/tk/interp.h"

namespace tk {

// package require tkdnd, then make drops reach targets nested below a
// toplevel's children: tkdnd's X11 code resolves the pointer only to a direct
// child of the toplevel, so a tree inside a frame would never see a drop. The
// position handler is wrapped so that it is given the deepest registered drop
// target under the pointer. Throws TclError when tkdnd cannot be loaded.
void load_tkdnd(Interp& interp);

}  // namespace tk
