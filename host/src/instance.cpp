// The data directory's lock; see instance.h.
#include "instance.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "disk.h"
#include "text.h"

namespace falavo {

Result<std::optional<DataDirLock>> lock_data_dir(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds patience) {
  if (StoreStatus made = create_dir_chain(dir); !made) return Error{error_text(made.error())};
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error{"lock: " + os_error_text(errno)};
  constexpr auto kRetry = std::chrono::milliseconds(100);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error{"lock: " + os_error_text(errno)};
    if (std::chrono::steady_clock::now() >= give_up) return std::optional<DataDirLock>();
    std::this_thread::sleep_for(kRetry);
  }
  return std::optional<DataDirLock>(DataDirLock(std::move(fd)));
}

}  // namespace falavo
