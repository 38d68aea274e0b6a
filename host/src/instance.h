// One writer per data directory. The running program holds an exclusive lock
// on the application data directory itself (nothing is created for it), so a
// second program for the same learner never writes the same files, with or
// without a session bus. Under the lock, the temporary files that a write cut
// short by a kill left behind are removed. The desktop's own single-instance
// handling (raising the running window) lives in the platform layer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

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

// Creates `dir` when missing and locks it, trying again for up to `patience`
// (a program that is quitting holds the lock a moment longer). nullopt when
// another process holds the lock; an error when the directory cannot be
// created or opened.
Result<std::optional<DataDirLock>> lock_data_dir(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds patience = std::chrono::milliseconds(0));

// The writer's process id when `name` is a write's temporary file name
// (".app_data.json.tmp-<pid>-<n>"), else nullopt.
std::optional<pid_t> temp_file_writer(std::string_view name);

// Removes the temporary files in `dir` whose writer is not this process.
// Only safe while this process holds the directory's lock. Returns how many
// were removed.
int remove_stale_temp_files(const std::filesystem::path& dir);

}  // namespace falavo
