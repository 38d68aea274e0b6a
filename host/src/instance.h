// One writer per data directory. The running program holds an exclusive lock
// on the application data directory itself (nothing is created for it), so a
// second program for the same learner never writes the same files, with or
// without a session bus. Under the lock, the store (store.h) sweeps the
// temporary files that a write cut short by a kill left behind. The desktop's
// own single-instance handling (raising the running window) lives in the
// platform layer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "handles.h"
#include "result.h"

namespace falavo {

// Holds the data directory's lock until destroyed (or the process ends).
class DataDirLock {
 public:
  explicit DataDirLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// How a start stands with the data directory.
struct DataDirClaim {
  enum class Outcome {
    ours,      // `lock` holds it
    another,   // another program holds it: this start ends, writing nothing
    refused,   // it cannot be locked at all: this start must not write either
  };
  Outcome outcome = Outcome::refused;
  std::optional<DataDirLock> lock;
  std::string message;  // refused: what the learner is told, and what to do
};

// Locks `dir` for this start. When another program holds it, `raise_running`
// asks that program to bring its window to the front (false where it cannot);
// when it did not, the lock is tried again for a moment (a program that is
// quitting holds it a little longer). Any other failure to lock (a folder
// that cannot be made or opened, a file system without locks) refuses the
// start: a second writer could otherwise undo the first one's answers.
DataDirClaim claim_data_dir(const std::filesystem::path& dir, const std::function<bool()>& raise_running);

// Creates `dir` when missing and locks it, trying again for up to `patience`
// (a program that is quitting holds the lock a moment longer). nullopt when
// another process holds the lock; an error when the directory cannot be
// created or opened.
Result<std::optional<DataDirLock>> lock_data_dir(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds patience = std::chrono::milliseconds(0));

}  // namespace falavo
