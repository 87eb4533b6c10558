// Running a test's Tk event loop for a while, as the program's own loop
// would between user actions. Main thread.
#pragma once

#include <chrono>
#include <thread>

#include "platform/tk/interp.h"

namespace fixtures {

// Handles every pending event, then again every 2 ms, for at least ms
// milliseconds.
inline void pump_events(tk::Interp& interp, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < until);
}

}  // namespace fixtures
