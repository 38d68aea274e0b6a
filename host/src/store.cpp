// The data store's own parts (see store.h): made on its directory, stopped at
// quit, the per-file locks, the record of what it last wrote, and the sweep of
// temporary files. The commands it answers are in files.cpp, journal.cpp and
// backups.cpp.
#include "store.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include <sys/stat.h>

#include "files.h"

namespace falavo {

namespace fs = std::filesystem;

// The Folder's callback captures this, so folding runs through Store's members; folder_ is
// declared last so that every member it uses is already built.
Store::Store(Result<fs::path> data_dir, FoldTiming fold_timing)
    : dir_(std::move(data_dir)),
      folder_([this](const fs::path& file) { fold_in_background(file); }, fold_timing) {}

// The fold thread is stopped before any member is destroyed.
Store::~Store() { stop(); }

void Store::stop() { folder_.stop(); }

Stored<fs::path> Store::dir() const {
  // A missing directory becomes a path error that carries the reason it is missing.
  if (!dir_) return StoreError{StoreStep::path, dir_.error()};
  return dir_.value();
}

Stored<fs::path> Store::file_path(std::string_view filename) const {
  Stored<fs::path> dir = this->dir();
  if (!dir) return dir;
  // An empty problem text means the name is accepted; only then is it joined to the directory.
  if (std::string problem = file_name_problem(filename); !problem.empty()) {
    return StoreError{StoreStep::path, std::move(problem)};
  }
  return dir.value() / filename;
}

StoreStatus Store::set_aside_if_link(const fs::path& file) {
  Stored<bool> moved = set_aside_link(file);
  if (!moved) return moved.error();
  // Only a link that was actually moved is noted for the learner.
  if (moved.value()) note_set_aside(file);
  return ok_stored();
}

void Store::note_set_aside(const fs::path& file) {
  const std::lock_guard<std::mutex> lock(notices_mutex_);
  std::string name = file.filename().string();
  // A file set aside twice is named once, and the order of first sighting is kept.
  if (std::find(set_aside_.begin(), set_aside_.end(), name) == set_aside_.end()) set_aside_.push_back(std::move(name));
}

std::vector<std::string> Store::take_set_aside_files() {
  const std::lock_guard<std::mutex> lock(notices_mutex_);
  // The list is emptied as it is taken, so each name reaches the page once.
  return std::exchange(set_aside_, {});
}

std::optional<std::string> Store::take_history_problem() {
  const std::lock_guard<std::mutex> lock(notices_mutex_);
  // Only the first call after a failure gets its detail; told then stays set until
  // history_failure_ is replaced.
  if (!history_failure_ || history_failure_->told) return std::nullopt;
  history_failure_->told = true;
  return history_failure_->reason.detail;
}

std::uint64_t Store::next_line_number() {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::uint64_t last = last_line_number_.load();
  std::uint64_t next = 0;
  // If now is 1000 and last is 1000, next is 1001. A failed exchange reloads last, and the loop
  // then retries, whether another thread moved it or the weak exchange failed spuriously.
  do {
    next = std::max(now, last + 1);
  } while (!last_line_number_.compare_exchange_weak(last, next));
  return next;
}

int Store::remove_stale_temp_files() {
  return dir_ ? falavo::remove_stale_temp_files(dir_.value()) : 0;
}

std::unique_lock<std::mutex> Store::FileLocks::hold(const fs::path& file) {
  std::mutex* held = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Entries are never erased, and the unique_ptr keeps each mutex at one address, so the pointer
    // stays valid once mutex_ is released.
    std::unique_ptr<std::mutex>& slot = locks_[file];
    if (!slot) slot = std::make_unique<std::mutex>();
    held = slot.get();
  }
  // The file's own mutex is locked only after the map's lock is released, so waiting on one file
  // never blocks other files.
  return std::unique_lock<std::mutex>(*held);
}

Store::WrittenFiles::Written Store::WrittenFiles::of(std::string_view bytes) {
  return {bytes.size(), std::hash<std::string_view>{}(bytes)};
}

void Store::WrittenFiles::remember(const fs::path& file, std::string_view bytes) {
  const Written written = of(bytes);
  const std::lock_guard<std::mutex> lock(mutex_);
  files_[file] = written;
}

void Store::WrittenFiles::forget(const fs::path& file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(file);
}

bool Store::WrittenFiles::unchanged_since(const fs::path& file) const {
  std::optional<Written> known;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = files_.find(file); found != files_.end()) known = found->second;
  }
  if (!known) return false;
  // lstat does not follow a link. A file that is not regular, or whose size differs, fails here
  // without being read.
  struct stat info{};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != known->size) {
    return false;
  }
  const Stored<std::string> bytes = read_file_bytes(file);
  // A file that cannot be read counts as changed.
  return bytes && of(bytes.value()) == *known;
}

}  // namespace falavo
