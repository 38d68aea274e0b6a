// The disk under the data files, below the data store (store.h): whole-file
// reads and atomic replaces by path, directories made on first use, unusable
// files kept aside, and the temporary-file rule. Nothing here remembers
// anything; what must be remembered (the temporary names' counter among it)
// belongs to the store. Errors are the store's (store_error.h).
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "store_error.h"

namespace falavo {

// mkdir -p with 0777 as limited by the umask; directories that exist are fine.
// Errors: create dir.
StoreStatus create_dir_chain(const std::filesystem::path& dir);

// Writes all of `bytes` to `fd`, going on after an interrupted write. Errors: write.
StoreStatus write_all(int fd, std::string_view bytes);

// The whole file's bytes. Only a regular file is read: a symbolic link is not
// followed (read: "Too many levels of symbolic links"), a pipe or a device is
// refused at once, never waited on (kNotRegularFile). Errors: read.
Stored<std::string> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file's bytes, refused unless it is a regular file.
Stored<std::string> read_open_file(int fd);
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The temporary-file rule: a file is written as ".<name>.tmp-<pid>-<n>"
// beside its target and renamed over it, n counting the names this object
// gave out, so no other writer (a thread, another instance of the program)
// takes the same name at the same time. A kill between the two leaves such a
// file behind, which remove_stale_temp_files sweeps at the next start.
class TempNames {
 public:
  std::filesystem::path beside(const std::filesystem::path& target);

 private:
  std::atomic<unsigned> next_{0};
};

// The writer's process id when `name` is a temporary file's name
// (".app_data.json.tmp-<pid>-<n>"), else nullopt.
std::optional<pid_t> temp_file_writer(std::string_view name);

// Removes the temporary files in `dir` whose writer is not this process. Only
// safe while this process holds the directory's lock (instance.h). Returns
// how many were removed.
int remove_stale_temp_files(const std::filesystem::path& dir);

// Replaces the file with `contents` atomically, through a temporary file named
// by `names`; a file there that the page could not read (not UTF-8, or refused
// by the system) is kept aside first. Errors: write.
StoreStatus replace_file_atomically(const std::filesystem::path& path, std::string_view contents, TempNames& names);

// Keeps the file at `path`, if there is one, as <name>.unreadable-<UTC stamp>
// beside itself before it is replaced. Errors: write ("cannot keep a copy ...").
StoreStatus keep_aside(const std::filesystem::path& path);

// A data file is never read through a symbolic link, which could lead out of
// the data directory: a link at `path` is itself moved aside as
// <name>.unreadable-<UTC stamp> (never deleted, never followed), so the name is
// free. True when it was; errors: read ("cannot set aside ...").
Stored<bool> set_aside_link(const std::filesystem::path& path);

// Moves whatever is at `path` (a file, a link, a directory, a pipe) to
// <name>.unreadable-<UTC stamp> beside it, without following or reading it.
// The error is the system's text alone: the caller says which step it was.
Status move_aside(const std::filesystem::path& path);

}  // namespace falavo
