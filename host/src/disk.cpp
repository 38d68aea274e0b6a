// The disk under the data files: directories made on first use, whole-file
// reads that open without blocking and take only regular files, an atomic
// replace (a temporary file beside the target, flushed, renamed over it, the
// directory flushed; on any failure the temporary file goes and the previous
// file stays), keeping an unusable file aside, and the temporary files' names
// and their sweep.
#include "disk.h"

#include <cerrno>
#include <charconv>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handles.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

}  // namespace

StoreStatus create_dir_chain(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0777) == 0) continue;
    int error_number = errno;
    struct stat info{};
    if (::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return os_failure(StoreStep::create_dir, error_number);
  }
  return ok_stored();
}

StoreStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(StoreStep::write, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_stored();
}

fs::path TempNames::beside(const fs::path& target) {
  std::string name = "." + target.filename().native() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(next_.fetch_add(1));
  return target.parent_path() / name;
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

int remove_stale_temp_files(const fs::path& dir) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::optional<pid_t> writer = temp_file_writer(entry.path().filename().native());
    if (!writer || *writer == ::getpid() || !entry.is_regular_file(error)) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {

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

}  // namespace

Stored<std::string> read_open_file(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return os_failure(StoreStep::read, errno);
  if (S_ISDIR(info.st_mode)) return os_failure(StoreStep::read, EISDIR);
  if (!S_ISREG(info.st_mode)) return StoreError{StoreStep::read, std::string(kNotRegularFile)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(StoreStep::read, errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Opening without blocking: a pipe at the file's name must not hold the program.
Stored<std::string> read_file_bytes(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_failure(StoreStep::read, errno);
  return read_open_file(fd.get());
}

namespace {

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
StoreStatus keep_copy(const fs::path& target, const std::optional<std::string>& bytes) {
  const std::string base = target.native() + ".unreadable-" + utc_stamp();
  int error_number = EEXIST;
  for (int n = 0; n < 100 && error_number == EEXIST; ++n) {
    error_number = keep_as(target, n == 0 ? base : base + "-" + std::to_string(n), bytes);
  }
  if (error_number == 0) return ok_stored();
  return StoreError{StoreStep::write,
                    "cannot keep a copy of the unreadable file before replacing it: " + os_error_text(error_number)};
}

// The page reads a data file only as UTF-8 text; a file it could not read (bytes
// that aren't UTF-8, or a read the system refuses) would look missing to it, and
// its next write would replace the learner's data. Such a file is kept beside
// itself as <name>.unreadable-<UTC stamp> before it is replaced; when no copy can
// be made the write fails and the file stays.
StoreStatus keep_unreadable(const fs::path& target) {
  struct stat info{};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ok_stored();
  std::optional<std::string> bytes;
  if (Stored<std::string> got = read_file_bytes(target); got) {
    if (utf8_valid(got.value())) return ok_stored();
    bytes = std::move(got).value();
  }
  return keep_copy(target, bytes);
}

}  // namespace

StoreStatus replace_file_atomically(const fs::path& target, std::string_view contents, TempNames& names) {
  UniqueFd fd;
  fs::path temp_name;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp_name = names.beside(target);
    fd = UniqueFd(::open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return os_failure(StoreStep::write, errno);
  }
  if (!fd) return os_failure(StoreStep::write, EEXIST);
  TempFile temp(temp_name);

  // Keep the permission bits a learner may have given the existing file.
  struct stat existing{};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }

  if (StoreStatus written = write_all(fd.get(), contents); !written) return written;
  if (::fsync(fd.get()) != 0) return os_failure(StoreStep::write, errno);
  if (fd.close() != 0) return os_failure(StoreStep::write, errno);
  if (StoreStatus kept = keep_unreadable(target); !kept) return kept;
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return os_failure(StoreStep::write, errno);
  temp.release();

  // Flush the directory entry too, or a power cut may bring back the old file.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_failure(StoreStep::write, errno);
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return os_failure(StoreStep::write, errno);
  return ok_stored();
}

StoreStatus keep_aside(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ok_stored();
  std::optional<std::string> bytes;
  if (Stored<std::string> got = read_file_bytes(path); got) bytes = std::move(got).value();
  return keep_copy(path, bytes);
}

Stored<bool> set_aside_link(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  if (Status moved = move_aside(path); !moved) {
    return StoreError{StoreStep::read, "cannot set aside the link " + quote_path(path.native()) + ": " + moved.error()};
  }
  std::cerr << "[data] set aside " << quote_path(path.native()) << ", a link, which is never followed\n" << std::flush;
  return true;
}

Status move_aside(const fs::path& path) {
  const std::string base = path.native() + ".unreadable-" + utc_stamp();
  int error_number = EEXIST;
  for (int n = 0; n < 100 && error_number == EEXIST; ++n) {
    error_number = move_as(path, n == 0 ? base : base + "-" + std::to_string(n));
  }
  if (error_number == 0) return ok_status();
  return Error{os_error_text(error_number)};
}

}  // namespace falavo
