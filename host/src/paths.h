// Where the program keeps the learner's files: the application data directory
// and, inside it, the webview's website data.
#pragma once

#include <filesystem>

#include "result.h"

namespace falavo {

// $XDG_DATA_HOME/com.falavo.desktop when XDG_DATA_HOME is absolute, else
// <home>/.local/share/com.falavo.desktop; home is HOME when set and not empty,
// else the account record. Fails with "unknown path" when no home is found.
Result<std::filesystem::path> app_data_dir();

}  // namespace falavo
