// The store's error texts; see store_error.h.
#include "store_error.h"

#include "text.h"

namespace falavo {

StoreError os_failure(StoreStep step, int error_number) { return {step, os_error_text(error_number)}; }

// Keeps the inner step's prefix inside the detail: failed_within(backup, {read, "x"}) gives
// {backup, "read: x"}, which error_text shows as "backup: read: x".
StoreError failed_within(StoreStep outer, const StoreError& inner) { return {outer, error_text(inner)}; }

std::string error_text(const StoreError& error) {
  const char* step = "";
  switch (error.step) {
    case StoreStep::path: step = "path: "; break;
    case StoreStep::create_dir: step = "create dir: "; break;
    case StoreStep::read: step = "read: "; break;
    case StoreStep::write: step = "write: "; break;
    case StoreStep::backup: step = "backup: "; break;
    case StoreStep::restore: step = "restore: "; break;
  }
  // The prefix depends only on the step, and the detail is appended unchanged.
  return step + error.detail;
}

}  // namespace falavo
