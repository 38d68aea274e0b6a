// The data-file commands. Files live directly inside the application data
// directory (platform/system.h); a write replaces the file atomically (disk.h),
// so a crash or a full disk never leaves a half-written file behind, and small
// changes go to the file's journal (journal.h).
#pragma once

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

// Refusal reason when `filename` is not one plain name, else empty.
std::string file_name_problem(std::string_view filename);

}  // namespace falavo
