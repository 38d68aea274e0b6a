// The data store's own parts (see store.h): made on its directory, stopped at
// quit, the per-file locks, the record of what it last wrote, and the sweep of
// temporary files. The commands it answers are in files.cpp, journal.cpp and
// backups.cpp.
#include "store.h"

#include <functional>
#include <utility>

#include <sys/stat.h>

#include "files.h"

namespace falavo {

namespace fs = std::filesystem;

Store::Store(Result<fs::path> data_dir, FoldTiming fold_timing)
    : dir_(std::move(data_dir)),
      folder_([this](const fs::path& file) { fold_in_background(file); }, fold_timing) {}

Store::~Store() { stop(); }

void Store::stop() { folder_.stop(); }

Stored<fs::path> Store::dir() const {
  if (!dir_) return StoreError{StoreStep::path, dir_.error()};
  return dir_.value();
}

Stored<fs::path> Store::file_path(std::string_view filename) const {
  Stored<fs::path> dir = this->dir();
  if (!dir) return dir;
  if (std::string problem = file_name_problem(filename); !problem.empty()) {
    return StoreError{StoreStep::path, std::move(problem)};
  }
  return dir.value() / filename;
}

int Store::remove_stale_temp_files() {
  return dir_ ? falavo::remove_stale_temp_files(dir_.value()) : 0;
}

std::unique_lock<std::mutex> Store::FileLocks::hold(const fs::path& file) {
  std::mutex* held = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<std::mutex>& slot = locks_[file];
    if (!slot) slot = std::make_unique<std::mutex>();
    held = slot.get();
  }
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
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != known->size) {
    return false;
  }
  const Stored<std::string> bytes = read_file_bytes(file);
  return bytes && of(bytes.value()) == *known;
}

}  // namespace falavo
