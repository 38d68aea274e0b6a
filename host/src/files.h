// The two data-file commands and the file primitives under them. Files live
// directly inside the application data directory (platform/system.h); a write
// replaces the file atomically, so a crash or a full disk never leaves
// a half-written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace falavo {

// The whole file as text. Errors: "path: ...", "read: ...".
Result<std::string> read_data_file(std::string_view filename);

// Replaces the file with `contents`, creating the directory on first use.
// Errors: "path: ...", "create dir: ...", "write: ...".
// With `only_if_unchanged`, the file is replaced only while it still holds
// exactly what this process last wrote there; a file changed, replaced or
// removed by anyone else since, or never written by this process, is left
// alone and the write fails with "write: " + kChangedSinceWritten. The page
// writes this way from a copy it keeps of what it wrote last.
Status write_data_file(std::string_view filename, std::string_view contents, bool only_if_unchanged = false);

// Sets or removes a few places of the file's JSON value: `line` is the changes'
// journal line (journal.h), durable when this returns, folded into the file
// shortly after. Only files whose value is an object take changes (kObjectFiles).
// Errors: "path: ...", "create dir: ...", "write: ...".
Status change_data_file(std::string_view filename, std::string line);

// The data files whose value is a JSON object, the only ones changes apply to.
inline constexpr std::string_view kObjectFiles[] = {"app_data.json"};

inline constexpr std::string_view kChangedSinceWritten = "the file changed on disk since this program last wrote it";

// mkdir -p with 0777 as limited by the umask; directories that exist are fine.
// Errors: "create dir: ...".
Status create_dir_chain(const std::filesystem::path& dir);

// Writes all of `bytes` to `fd`, going on after an interrupted write ("write: ...").
Status write_all(int fd, std::string_view bytes);

// The primitives under the two commands, by path, for the backups of the same
// files: the whole file's bytes ("read: ...") and an atomic replace ("write: ...").
// Only a regular file is read (a link to one is followed); a pipe or a device
// is refused at once, never waited on ("read: " + kNotRegularFile).
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file's bytes, refused unless it is a regular file.
Result<std::string> read_open_file(int fd);
inline constexpr std::string_view kNotRegularFile = "not a regular file";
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

// Refusal reason when `filename` is not one plain name, else empty.
std::string file_name_problem(std::string_view filename);

}  // namespace falavo
