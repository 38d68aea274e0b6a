// Start-up: builds the application context once, on its own thread with an
// 8 MiB stack, then opens the window `main` on the bundle's index.html and
// runs the event loop. The three fatal start-up failures exit with 101.
#pragma once

#include <cstdint>
#include <string>

#include "bundle.h"
#include "fold_timing.h"

namespace falavo {

// The package record: its name.
struct Package {
  std::string name;
};

// Everything the shell takes over, built once per process.
struct AppContext {
  Package package;
  std::string title;
  int width = 0, height = 0;
  bool maximized = false;
  const BundleTable* bundle = nullptr;
};

// Builds the context from the compiled-in configuration (run on the start-up
// thread, which turns an exception into the fatal start-up failure).
AppContext build_context(const BundleTable& bundle);

// The whole program: returns the process's exit status (0 after a normal
// quit, 101 after a fatal start-up failure). `automation` lets WebDriver
// drive the window; only the test program ever passes true, or a
// `fold_timing` other than the defaults.
int run(const BundleTable& bundle, bool automation, FoldTiming fold_timing = {});

}  // namespace falavo
