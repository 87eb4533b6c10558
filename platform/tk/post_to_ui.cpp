/*
 * Carries closures to the Tk thread as Tcl events. Each event is stamped with the current epoch,
 * and raising the epoch makes the queued ones stale without touching the queue.
 */
#include "platform/tk/post_to_ui.h"

#include <tcl.h>

#include <atomic>
#include <iostream>

namespace tk {
namespace {

std::atomic<Tcl_ThreadId> g_ui_thread{nullptr};
std::atomic<unsigned> g_epoch{0};

struct PostedEvent {
  Tcl_Event header;  // must come first: Tcl frees the block through it
  std::function<void()>* fn;
  unsigned epoch;
};

int run_posted(Tcl_Event* ev, int /*flags*/) {
  auto* pe = reinterpret_cast<PostedEvent*>(ev);
  std::function<void()>* fn = pe->fn;
  pe->fn = nullptr;
  // A closure posted in epoch 0 is skipped once the epoch is 1, but still deleted below.
  if (fn && pe->epoch == g_epoch.load()) {
    try {
      (*fn)();
    } catch (const std::exception& e) {
      std::cerr << "error in posted call: " << e.what() << std::endl;
    }
  }
  delete fn;
  // Tells Tcl the event is handled, so it frees the block.
  return 1;
}

}  // namespace

void init_post_to_ui() { g_ui_thread = Tcl_GetCurrentThread(); }

void post_to_ui(std::function<void()> fn) {
  Tcl_ThreadId target = g_ui_thread.load();
  if (!target) return;
  // Tcl releases events with ckfree, so the block must come from ckalloc.
  auto* pe = static_cast<PostedEvent*>(static_cast<void*>(ckalloc(sizeof(PostedEvent))));
  pe->header.proc = &run_posted;
  pe->header.nextPtr = nullptr;
  pe->fn = new std::function<void()>(std::move(fn));
  pe->epoch = g_epoch.load();
  Tcl_ThreadQueueEvent(target, &pe->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(target);
}

void retire_posted_events() { ++g_epoch; }

}  // namespace tk
