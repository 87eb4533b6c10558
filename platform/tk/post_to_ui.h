// post_to_ui: hand a closure from any thread to the event loop of the main
// (Tk) thread, where it runs in posting order. This is the only way worker
// threads reach Tk or Tcl.
#pragma once

#include <functional>

namespace tk {

// Records the calling thread as the one whose event loop runs posted closures.
// Interp's constructor calls it.
void init_post_to_ui();

// Queues fn at the tail of the main thread's Tcl event queue and wakes the
// loop. Safe from any thread. Closures posted before retire_posted_events()
// are dropped instead of run.
void post_to_ui(std::function<void()> fn);

// Drops every closure posted so far that has not run yet (called when the
// interpreter whose objects they touch goes away).
void retire_posted_events();

}  // namespace tk
