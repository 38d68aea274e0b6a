// The system seam: the rules outside the window that differ from one operating
// system to the next. Declared here, implemented once per platform folder
// (linux/system.cpp); no toolkit header, so the neutral core and its tests use
// it without a window. See README.md beside this file.
#pragma once

#include <filesystem>
#include <string_view>

#include "../result.h"

namespace falavo {

// The application data directory, named for the application identifier, in
// the platform's per-user place. Fails with "unknown path" when no home
// directory is found.
Result<std::filesystem::path> app_data_dir();

// Hands `url`, already checked (open_url.h), to the desktop's default handler:
// started without a shell and waited for a few seconds at most, since the call
// holds the window's event loop. The error is the reason alone.
Status open_in_default_handler(std::string_view url);

// The file an update replaces: the running program's own. Empty when unknown.
std::filesystem::path running_program_file();

// The update service's `{{target}}` and the first half of the platform key.
std::string_view update_target();

}  // namespace falavo
