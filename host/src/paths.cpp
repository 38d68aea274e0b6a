// The application data directory: XDG_DATA_HOME when it is absolute, else the
// home directory's .local/share, each joined with the application identifier.
#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "falavo_config.h"

namespace falavo {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// HOME when set and not empty, else the account record; empty when neither.
std::string home_dir() {
  if (std::string home = env_or_empty("HOME"); !home.empty()) return home;

  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd record{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found && found->pw_dir ? found->pw_dir : "";
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  if (std::filesystem::path xdg = env_or_empty("XDG_DATA_HOME"); xdg.is_absolute()) {
    base = xdg;
  } else {
    std::string home = home_dir();
    if (home.empty()) return Error{"unknown path"};
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / config::kAppId;
}

}  // namespace falavo
