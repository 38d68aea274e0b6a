// The home directory: HOME, else the account record (see paths.h).
#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace falavo {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string home_dir() {
  // An empty HOME counts as unset.
  if (std::string home = env_or_empty("HOME"); !home.empty()) return home;

  // sysconf gives -1 when there is no fixed size, and then the buffer starts at 4096 bytes.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd record{};
  passwd* found = nullptr;
  // The buffer doubles only while it is too small. Any other failure, or no record at all, leaves
  // found null, and the result is empty.
  while (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found && found->pw_dir ? found->pw_dir : "";
}

}  // namespace falavo
