// The data directory's lock and the sweep of temporary files; see instance.h.
#include "instance.h"

#include <cerrno>
#include <charconv>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "disk.h"
#include "text.h"

namespace falavo {

Result<std::optional<DataDirLock>> lock_data_dir(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds patience) {
  if (Status made = create_dir_chain(dir); !made) return Error{made.error()};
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

std::optional<pid_t> temp_file_writer(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const std::size_t mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view tail = name.substr(mark + kMark.size());  // "<pid>-<n>"
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size()) return std::nullopt;
  long long pid = 0, counter = 0;
  const auto pid_end = std::from_chars(tail.data(), tail.data() + dash, pid);
  const auto counter_end = std::from_chars(tail.data() + dash + 1, tail.data() + tail.size(), counter);
  if (pid_end.ec != std::errc() || pid_end.ptr != tail.data() + dash) return std::nullopt;
  if (counter_end.ec != std::errc() || counter_end.ptr != tail.data() + tail.size()) return std::nullopt;
  if (pid <= 0 || counter < 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

int remove_stale_temp_files(const std::filesystem::path& dir) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::optional<pid_t> writer = temp_file_writer(entry.path().filename().native());
    if (!writer || *writer == ::getpid() || !entry.is_regular_file(error)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace falavo
