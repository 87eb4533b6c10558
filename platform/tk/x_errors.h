// X errors caused by another program's windows.
//
// Tk hands an X error for which it has no handler of its own to the handler
// that was in place before it, which is Xlib's: that one prints the error and
// ends the program. A request made for a window of another program fails
// with BadWindow whenever that program has gone in the meantime (a drag
// source that ended before its drop was answered, a selection requestor that
// quit), and nothing on our side can rule that out; such an error must not
// end the viewer.
#pragma once

namespace tk {

// Puts a handler beneath Tk's: Tk's own error handlers still see every error
// first; of what they leave, a BadWindow error whose window lies outside this
// connection's resource ids (a window of another client) is ignored with one
// diagnostic line, and every other error goes on to Xlib's handler as before,
// so a fault on one of our own windows stays as loud as it was. Must run
// before the process's first Tk_Init (Interp's constructor calls it); once
// per process, main thread.
void install_x_error_handler();

}  // namespace tk
