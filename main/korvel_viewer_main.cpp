// Program entry: start-up, the event loop, and the wait for a load's threads.
#include <filesystem>
#include <iostream>
#include <memory>

#include "main/app.h"

int main() {
  std::unique_ptr<App> app;
  try {
    AppOptions opts;
    opts.program_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    app = std::make_unique<App>(opts);
  } catch (const std::exception& e) {
    std::cerr << "start-up failed: " << e.what() << std::endl;
    return 1;
  }
  app->run();
  // Closing does not cancel a load: the program ends once its threads have.
  app->join_threads();
  return 0;
}
