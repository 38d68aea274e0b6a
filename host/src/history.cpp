// Appending to the review history: the line's check, and the append itself
// (opened without following a link, a cut-short last line ended first, written
// in one piece, flushed with fdatasync, cut back to its old length on failure;
// the lines a repeated fold finds already there left out); and reading its end
// back, a growing piece at a time from the file's end.
#include "history.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk.h"
#include "files.h"
#include "handles.h"
#include "page_json.h"
#include "store_error.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

Error write_error(int error_number) { return Error{"write: " + os_error_text(error_number)}; }

// Sets aside anything but a regular file at `path` (a link is not followed).
Status clear_the_name(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return ok_status();
  if (Status moved = move_aside(path); !moved) return Error{"write: cannot set aside " + quote_path(path.native()) + ": " + moved.error()};
  std::cerr << "[append_data_line] set aside " << quote_path(path.native()) << ", which was not a regular file\n"
            << std::flush;
  return ok_status();
}

// True when the file's last byte is not a line end (a line cut short).
Result<bool> ends_mid_line(int fd, off_t size) {
  if (size == 0) return false;
  char last = '\n';
  for (;;) {
    const ssize_t got = ::pread(fd, &last, 1, size - 1);
    if (got >= 0) return got == 1 && last != '\n';
    if (errno != EINTR) return write_error(errno);
  }
}

// The time at the start of a history line, when it has one there, whole: a line
// cut short inside its time ({"t":17) tells nothing.
std::optional<std::uint64_t> line_time(std::string_view line) {
  constexpr std::string_view kStart = "{\"t\":";
  if (!line.starts_with(kStart)) return std::nullopt;
  line.remove_prefix(kStart.size());
  std::uint64_t t = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), t);
  if (error != std::errc() || end == line.data() || end == line.data() + line.size() || *end != ',') return std::nullopt;
  return t;
}

Status check_line_file(std::string_view filename) {
  if (std::string problem = line_file_problem(filename); !problem.empty()) return Error{"path: " + problem};
  return ok_status();
}

// `size` bytes of the file from `offset` on (fewer when it ends before); errors are
// the system's text.
Result<std::string> read_at(int fd, off_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{os_error_text(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// How many of `lines`, the first on, the file of `size` bytes ends with as whole lines.
Result<std::size_t> lines_already_there(int fd, off_t size, std::span<const std::string> lines) {
  std::vector<std::size_t> ends;  // the bytes the first k lines take, line ends included
  ends.reserve(lines.size());
  std::size_t total = 0;
  for (const std::string& line : lines) ends.push_back(total += line.size() + 1);
  // One byte more than the lines: the line end before the first of them.
  const std::size_t take = std::min(static_cast<std::size_t>(size), total + 1);
  Result<std::string> read = read_at(fd, size - static_cast<off_t>(take), take);
  if (!read) return Error{"write: " + read.error()};
  const std::string_view tail = read.value();
  if (tail.size() != take) return Error{"write: the file changed while it was read"};
  for (std::size_t k = lines.size(); k > 0; --k) {
    if (ends[k - 1] > tail.size()) continue;
    std::size_t at = tail.size() - ends[k - 1];
    if (at > 0 ? tail[at - 1] != '\n' : take != static_cast<std::size_t>(size)) continue;
    bool same = true;
    for (std::size_t i = 0; i < k && same; ++i) {
      same = tail.substr(at, lines[i].size()) == lines[i] && tail[at + lines[i].size()] == '\n';
      at += lines[i].size() + 1;
    }
    if (same) return k;
  }
  return std::size_t{0};
}

// Where the newest run of lines timed `since` or later starts in `text`, or nothing
// when `text` is only the end of a longer file and the run may start before it.
std::optional<std::size_t> tail_start(std::string_view text, bool whole, std::uint64_t since) {
  std::size_t from = text.size();
  while (from > 0) {
    const std::size_t newline = from >= 2 ? text.rfind('\n', from - 2) : std::string_view::npos;
    if (newline == std::string_view::npos && !whole) return std::nullopt;  // a line that may be cut
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    const std::optional<std::uint64_t> t = line_time(text.substr(start, from - start));
    if (t && *t < since) return from;
    from = start;
  }
  return 0;
}

}  // namespace

Result<std::string> read_data_lines(const fs::path& data_dir, std::string_view filename, std::uint64_t since) {
  if (Status checked = check_line_file(filename); !checked) return Error{checked.error()};
  const fs::path path = data_dir / filename;
  std::cerr << "[read_data_lines] path: " << quote_path(path.native()) << '\n' << std::flush;
  // A link is never followed out of the data directory: it goes aside, and the
  // history reads as not there yet.
  if (Stored<bool> moved = set_aside_link(path); !moved) return Error{error_text(moved.error())};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{error_text(os_failure(StoreStep::read, errno))};
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return Error{error_text(os_failure(StoreStep::read, errno))};
  if (S_ISDIR(info.st_mode)) return Error{error_text(os_failure(StoreStep::read, EISDIR))};
  if (!S_ISREG(info.st_mode)) return Error{error_text(StoreError{StoreStep::read, std::string(kNotRegularFile)})};
  // Back from the end, a growing piece at a time, to the first line older than
  // `since`: the weeks asked for, not the years before them.
  for (off_t want = off_t{1} << 20;; want *= 4) {
    const off_t from = info.st_size > want ? info.st_size - want : 0;
    Result<std::string> bytes = read_at(fd.get(), from, static_cast<std::size_t>(info.st_size - from));
    if (!bytes) return Error{"read: " + bytes.error()};
    const std::optional<std::size_t> start = tail_start(bytes.value(), from == 0, since);
    if (!start) continue;
    std::string tail = std::move(bytes).value();
    tail.erase(0, *start);  // in place: fresh memory costs more than the move
    if (!utf8_valid(tail)) return Error{"read: stream did not contain valid UTF-8"};
    return tail;
  }
}

std::string line_file_problem(std::string_view filename) {
  if (std::string problem = file_name_problem(filename); !problem.empty()) return problem;
  if (std::find(std::begin(kLineFiles), std::end(kLineFiles), filename) == std::end(kLineFiles)) {
    return "only review_log.jsonl takes lines";
  }
  return "";
}

std::string data_line_problem(std::string_view line, std::size_t max_bytes) {
  if (line.size() > max_bytes) {
    return "the line takes " + std::to_string(line.size()) + " bytes, more than " + std::to_string(max_bytes);
  }
  if (!utf8_valid(line)) return "the line is not valid UTF-8";
  if (line.find_first_of("\r\n") != std::string_view::npos) return "the line must not hold a line break";
  const std::optional<OrderedJson> value = parse_page_json(line);
  if (!value || !value->is_object()) return "the line must be one JSON object";
  return "";
}

std::string numbered_line(std::string_view line, std::uint64_t number) {
  const std::optional<OrderedJson> value = parse_page_json(line);
  const std::size_t close = line.rfind('}');
  if (!value || !value->is_object() || value->contains("seq") || close == std::string_view::npos) {
    return std::string(line);
  }
  std::string numbered(line.substr(0, close));
  numbered += value->empty() ? "\"seq\":" : ",\"seq\":";
  numbered += std::to_string(number);
  numbered += line.substr(close);
  return numbered;
}

Status append_data_line(const fs::path& data_dir, std::string_view filename, std::string_view line) {
  const std::string one(line);
  return append_data_lines(data_dir, filename, std::span<const std::string>(&one, 1), false);
}

Status append_data_lines(const fs::path& data_dir, std::string_view filename, std::span<const std::string> lines,
                         bool once) {
  if (Status checked = check_line_file(filename); !checked) return checked;
  if (lines.empty()) return ok_status();
  const fs::path path = data_dir / filename;
  std::cerr << "[append_data_line] path: " << quote_path(path.native()) << '\n' << std::flush;
  if (StoreStatus made = create_dir_chain(data_dir); !made) return Error{error_text(made.error())};
  if (Status cleared = clear_the_name(path); !cleared) return cleared;

  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return write_error(errno);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return write_error(errno);
  if (!S_ISREG(info.st_mode)) return Error{"write: " + std::string(kNotRegularFile)};

  std::size_t there = 0;
  if (once) {
    Result<std::size_t> found = lines_already_there(fd.get(), info.st_size, lines);
    if (!found) return Error{found.error()};
    there = found.value();
    if (there == lines.size()) return ok_status();
  }
  Result<bool> cut_short = ends_mid_line(fd.get(), info.st_size);
  if (!cut_short) return Error{cut_short.error()};
  std::string bytes;
  if (cut_short.value()) bytes += '\n';
  for (const std::string& line : lines.subspan(there)) {
    bytes.append(line);
    bytes += '\n';
  }

  Status written = ok_status();
  if (StoreStatus all = write_all(fd.get(), bytes); !all) written = Error{error_text(all.error())};
  if (written && ::fdatasync(fd.get()) != 0) written = write_error(errno);
  if (!written) {
    // A part of a line on disk would glue the next one onto it.
    if (::ftruncate(fd.get(), info.st_size) == 0) ::fdatasync(fd.get());
    return written;
  }
  if (info.st_size == 0) {
    // A new file's name must survive a power cut as well as its lines.
    UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir && ::fsync(dir.get()) != 0 && errno != EINVAL) return write_error(errno);
  }
  if (fd.close() != 0) return write_error(errno);
  return ok_status();
}

}  // namespace falavo
