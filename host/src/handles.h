// Owners for the host's non-GLib handles: libcurl easy handles and header
// lists, libarchive handles, and POSIX file descriptors. GLib/GTK objects are owned in platform/linux/.
#pragma once

#include <memory>
#include <utility>

#include <archive.h>
#include <curl/curl.h>
#include <unistd.h>

namespace falavo {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libarchive readers and writers (the updater unpacks its packages with them).
struct ArchiveReadDeleter {
  void operator()(archive* handle) const noexcept { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;

struct ArchiveWriteDeleter {
  void operator()(archive* handle) const noexcept { archive_write_free(handle); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteDeleter>;

// A file descriptor closed on destruction. close() reports the close's own
// error, which matters after writing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now; returns close()'s result (0, or -1 with errno set).
  int close() { return ::close(std::exchange(fd_, -1)); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace falavo
