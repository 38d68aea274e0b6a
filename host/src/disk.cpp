// The disk under the data files: directories made on first use, whole-file
// reads that open without blocking and take only regular files, an atomic
// replace (a temporary file beside the target, flushed, renamed over it, the
// directory flushed; on any failure the temporary file goes and the previous
// file stays), keeping an unusable file aside, and the record of what this
// process last wrote into each file (size and hash).
#include "disk.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handles.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

Error os_error(std::string_view prefix, int error_number) {
  return Error{std::string(prefix) + os_error_text(error_number)};
}

}  // namespace

Status create_dir_chain(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0777) == 0) continue;
    int error_number = errno;
    struct stat info{};
    if (::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return os_error("create dir: ", error_number);
  }
  return ok_status();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error("write: ", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

namespace {

// A name beside the target that no other writer (another thread or another
// instance of the program) uses at the same time.
fs::path temp_path_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + target.filename().native() + ".tmp-" + std::to_string(::getpid()) +
                     "-" + std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

// Removes the temporary file unless the write got as far as the rename.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

Result<std::string> read_all(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return os_error("read: ", errno);
  if (S_ISDIR(info.st_mode)) return os_error("read: ", EISDIR);
  if (!S_ISREG(info.st_mode)) return Error{"read: " + std::string(kNotRegularFile)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error("read: ", errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Opening without blocking: a pipe at the file's name must not hold the program.
Result<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error("read: ", errno);
  return read_all(fd.get());
}

// "20260310T100000Z", the stamp of a set-aside copy's name (the page uses the same form).
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Makes `aside` a new name for the bytes at `target`: a second link when the file
// system allows one (no read needed, so even a file the system refuses to read is
// kept), else a flushed copy of `bytes`. EEXIST when `aside` is taken.
int keep_as(const fs::path& target, const fs::path& aside, const std::optional<std::string>& bytes) {
  if (::link(target.c_str(), aside.c_str()) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const int link_error = errno;
  if (!bytes) return link_error;
  UniqueFd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return errno;
  TempFile partial(aside);
  if (!write_all(fd.get(), *bytes)) return errno;
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return errno;
  partial.release();
  return 0;
}

// Moves `target` to `aside` unless that name is taken (EEXIST then).
int move_as(const fs::path& target, const fs::path& aside) {
  struct stat taken{};
  if (::lstat(aside.c_str(), &taken) == 0) return EEXIST;
  return ::rename(target.c_str(), aside.c_str()) == 0 ? 0 : errno;
}

// Keeps the file at `target` as <name>.unreadable-<UTC stamp> (-1, -2, … when taken).
Status keep_copy(const fs::path& target, const std::optional<std::string>& bytes) {
  const std::string base = target.native() + ".unreadable-" + utc_stamp();
  int error_number = EEXIST;
  for (int n = 0; n < 100 && error_number == EEXIST; ++n) {
    error_number = keep_as(target, n == 0 ? base : base + "-" + std::to_string(n), bytes);
  }
  if (error_number == 0) return ok_status();
  return Error{"write: cannot keep a copy of the unreadable file before replacing it: " + os_error_text(error_number)};
}

// The page reads a data file only as UTF-8 text; a file it could not read (bytes
// that aren't UTF-8, or a read the system refuses) would look missing to it, and
// its next write would replace the learner's data. Such a file is kept beside
// itself as <name>.unreadable-<UTC stamp> before it is replaced; when no copy can
// be made the write fails and the file stays.
Status keep_unreadable(const fs::path& target) {
  struct stat info{};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ok_status();
  std::optional<std::string> bytes;
  if (Result<std::string> got = read_whole_file(target); got) {
    if (utf8_valid(got.value())) return ok_status();
    bytes = std::move(got).value();
  }
  return keep_copy(target, bytes);
}

Status replace_file(const fs::path& target, std::string_view contents) {
  UniqueFd fd;
  fs::path temp_name;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp_name = temp_path_for(target);
    fd = UniqueFd(::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return os_error("write: ", errno);
  }
  if (!fd) return os_error("write: ", EEXIST);
  TempFile temp(temp_name);

  // Keep the permission bits a learner may have given the existing file.
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }

  if (Status written = write_all(fd.get(), contents); !written) return written;
  if (::fsync(fd.get()) != 0) return os_error("write: ", errno);
  if (fd.close() != 0) return os_error("write: ", errno);
  if (Status kept = keep_unreadable(target); !kept) return kept;
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return os_error("write: ", errno);
  temp.release();

  // Flush the directory entry too, or a power cut may bring back the old file.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_error("write: ", errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return os_error("write: ", errno);
  return ok_status();
}

// What this process last wrote into each file, as size and hash of the bytes:
// the file's times are too coarse to tell a write from another made in the
// same few milliseconds, so the check reads the file and compares.
struct Written {
  std::size_t size = 0;
  std::size_t hash = 0;

  static Written of(std::string_view bytes) { return {bytes.size(), std::hash<std::string_view>{}(bytes)}; }
  bool operator==(const Written&) const = default;
};

class WrittenFiles {
 public:
  void remember(const fs::path& path, std::string_view bytes) {
    const Written written = Written::of(bytes);
    const std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = written;
  }
  void forget(const fs::path& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
  }
  std::optional<Written> find(const fs::path& path) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = files_.find(path);
    return known == files_.end() ? std::nullopt : std::optional<Written>(known->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<fs::path, Written> files_;
};

WrittenFiles& written_files() {
  static WrittenFiles files;
  return files;
}


}  // namespace

bool unchanged_since_written(const fs::path& path) {
  const std::optional<Written> known = written_files().find(path);
  if (!known) return false;
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != known->size) {
    return false;
  }
  const Result<std::string> bytes = read_whole_file(path);
  return bytes && Written::of(bytes.value()) == *known;
}

void remember_written(const fs::path& path, std::string_view bytes) { written_files().remember(path, bytes); }
void forget_written(const fs::path& path) { written_files().forget(path); }

Status keep_aside(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ok_status();
  std::optional<std::string> bytes;
  if (Result<std::string> got = read_whole_file(path); got) bytes = std::move(got).value();
  return keep_copy(path, bytes);
}

Result<std::string> read_file_bytes(const fs::path& path) { return read_whole_file(path); }
Result<std::string> read_open_file(int fd) { return read_all(fd); }

Status move_aside(const fs::path& path) {
  const std::string base = path.native() + ".unreadable-" + utc_stamp();
  int error_number = EEXIST;
  for (int n = 0; n < 100 && error_number == EEXIST; ++n) {
    error_number = move_as(path, n == 0 ? base : base + "-" + std::to_string(n));
  }
  if (error_number == 0) return ok_status();
  return Error{os_error_text(error_number)};
}

Status replace_file_atomically(const fs::path& path, std::string_view contents) {
  return replace_file(path, contents);
}

}  // namespace falavo
