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

// Opens the directory itself and polls a non-blocking flock every 100 ms until `patience` runs
// out. A patience of 0 gives a single try; 3000 ms gives about 30 retries.
Result<std::optional<DataDirLock>> lock_data_dir(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds patience) {
  if (StoreStatus made = create_dir_chain(dir); !made) return Error{error_text(made.error())};
  // O_CLOEXEC keeps a started child from inheriting the descriptor, which would hold the lock
  // after this process quits.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error{"lock: " + os_error_text(errno)};
  constexpr auto kRetry = std::chrono::milliseconds(100);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // An interrupted call is retried without waiting.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error{"lock: " + os_error_text(errno)};
    if (std::chrono::steady_clock::now() >= give_up) return std::optional<DataDirLock>();
    std::this_thread::sleep_for(kRetry);
  }
  return std::optional<DataDirLock>(DataDirLock(std::move(fd)));
}

// The first try does not wait. Only when raising the running window fails is the lock tried again
// for 3 s, and a holder that is still there then counts as another program.
DataDirClaim claim_data_dir(const std::filesystem::path& dir, const std::function<bool()>& raise_running) {
  // A program that is quitting still holds the data directory for a moment.
  constexpr std::chrono::milliseconds kQuittingHolderWait{3000};
  DataDirClaim claim;
  auto locked = lock_data_dir(dir);
  if (locked && !locked.value()) {
    if (raise_running()) {
      claim.outcome = DataDirClaim::Outcome::another;
      return claim;
    }
    locked = lock_data_dir(dir, kQuittingHolderWait);
  }
  if (!locked) {
    claim.message = "Falavo cannot start: its data folder " + quote_path(dir.native()) + " cannot be locked (" +
                    locked.error() +
                    "), so nothing you practise could be stored safely, and nothing was stored. Make sure "
                    "the folder exists, belongs to you and is on a disk that allows locking files (not a "
                    "network share without locks), then start Falavo again.";
    return claim;
  }
  if (!locked.value()) {
    claim.outcome = DataDirClaim::Outcome::another;
    return claim;
  }
  claim.outcome = DataDirClaim::Outcome::ours;
  claim.lock = std::move(locked.value());
  return claim;
}

}  // namespace falavo
