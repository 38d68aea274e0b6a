// The data store's errors (store.h, disk.h) as a kind, the step that failed,
// and a detail, why: read_data_file's missing file is {read, "No such file or
// directory (os error 2)"}. They become the page's text, "read: No such file
// or directory (os error 2)", only where a command answers (dispatcher.cpp) or
// a line is logged, so no layer strips or adds another's prefix.
#pragma once

#include <string>
#include <variant>

#include "result.h"

namespace falavo {

enum class StoreStep {
  path,        // "path: " the data directory is unknown, or a name is not one the page may use
  create_dir,  // "create dir: "
  read,        // "read: "
  write,       // "write: "
  backup,      // "backup: " the detail is the failed step's whole text ("backup: read: ...")
  restore,     // "restore: " likewise
};

struct StoreError {
  StoreStep step;
  std::string detail;
};

template <class T>
using Stored = Result<T, StoreError>;
using StoreStatus = Stored<std::monostate>;
inline StoreStatus ok_stored() { return std::monostate{}; }

// The step's error with the system's text for `error_number`.
StoreError os_failure(StoreStep step, int error_number);

// An error of a backup or a restore: the step that failed inside it, whole.
StoreError failed_within(StoreStep outer, const StoreError& inner);

// The text the page sees: "<step>: <detail>".
std::string error_text(const StoreError& error);

}  // namespace falavo
