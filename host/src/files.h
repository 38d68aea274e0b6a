// The data-file commands' rules: which names the page may use and which files
// take changes. The commands themselves (read_data_file, write_data_file,
// change_data_file) are the data store's read, write and change (store.h),
// defined in files.cpp: files live directly inside the application data
// directory, a write replaces the file atomically (disk.h), so a crash or a
// full disk never leaves a half-written file behind, and small changes go to
// the file's journal (journal.h).
#pragma once

#include <string>
#include <string_view>

namespace falavo {

// The data files whose value is a JSON object, the only ones changes apply to.
inline constexpr std::string_view kObjectFiles[] = {"app_data.json"};

// Why a write that asked for the file as this program left it was refused.
inline constexpr std::string_view kChangedSinceWritten = "the file changed on disk since this program last wrote it";

// Refusal reason when `filename` is not one plain name, else empty.
std::string file_name_problem(std::string_view filename);

}  // namespace falavo
