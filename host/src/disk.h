// The disk under the data files, below the commands (files.h), the journal
// (journal.h) and the backups: whole-file reads and atomic replaces by path,
// directories made on first use, unusable files kept aside, and the record of
// what this process last wrote into each file. Errors carry the step's prefix
// ("read: ...", "write: ...", "create dir: ...").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace falavo {

// mkdir -p with 0777 as limited by the umask; directories that exist are fine.
// Errors: "create dir: ...".
Status create_dir_chain(const std::filesystem::path& dir);

// Writes all of `bytes` to `fd`, going on after an interrupted write ("write: ...").
Status write_all(int fd, std::string_view bytes);

// The whole file's bytes ("read: ..."). Only a regular file is read (a link to
// one is followed); a pipe or a device is refused at once, never waited on
// ("read: " + kNotRegularFile).
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file's bytes, refused unless it is a regular file.
Result<std::string> read_open_file(int fd);
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Replaces the file with `contents` atomically ("write: ..."); a file there that
// the page could not read (not UTF-8, or refused by the system) is kept aside first.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view contents);

// What this process last wrote into each file (size and hash of the bytes), for
// the writes that may go ahead only over the file as this process left it.
bool unchanged_since_written(const std::filesystem::path& path);
void remember_written(const std::filesystem::path& path, std::string_view bytes);
void forget_written(const std::filesystem::path& path);

// Keeps the file at `path`, if there is one, as <name>.unreadable-<UTC stamp>
// beside itself before it is replaced. Errors: "write: cannot keep a copy ...".
Status keep_aside(const std::filesystem::path& path);

// Moves whatever is at `path` (a file, a link, a directory, a pipe) to
// <name>.unreadable-<UTC stamp> beside it, without following or reading it.
// Errors: the system's text.
Status move_aside(const std::filesystem::path& path);

}  // namespace falavo
