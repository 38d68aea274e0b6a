// read_data_file, write_data_file and change_data_file: the file-name rule,
// the standard-error line of each command, and their order of steps around
// the journal (journal.h) and the disk (disk.h).
#include "files.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "disk.h"
#include "journal.h"
#include "platform/system.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

void log_path(std::string_view command, const fs::path& path) {
  std::cerr << '[' << command << "] path: " << quote_path(path.native()) << '\n' << std::flush;
}

}  // namespace

std::string file_name_problem(std::string_view filename) {
  if (filename.empty()) return "file name is empty";
  if (filename == "." || filename == "..") return "file name must not be . or ..";
  if (filename.front() == '/') return "file name must not be an absolute path";
  if (filename.find('/') != std::string_view::npos) return "file name must not contain a directory part";
  if (filename.find('\0') != std::string_view::npos) return "file name must not contain a NUL character";
  return "";
}

namespace {

Result<std::string> read_file_in(const fs::path& dir, std::string_view filename) {
  if (std::string problem = file_name_problem(filename); !problem.empty()) {
    return Error{"path: " + problem};
  }
  fs::path path = dir / filename;
  log_path("read_data_file", path);
  const std::unique_lock<std::mutex> held = lock_data_file(path);
  Result<Folded> folded = fold_journal_locked(path);
  if (!folded) return Error{folded.error()};
  if (folded.value().text) return std::move(*folded.value().text);
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!utf8_valid(bytes.value())) return Error{"read: stream did not contain valid UTF-8"};
  return bytes;
}

Status write_file_in(const fs::path& dir, std::string_view filename, std::string_view contents,
                     bool only_if_unchanged) {
  if (std::string problem = file_name_problem(filename); !problem.empty()) {
    return Error{"path: " + problem};
  }
  fs::path path = dir / filename;
  log_path("write_data_file", path);
  const std::unique_lock<std::mutex> held = lock_data_file(path);
  // Changes still in the journal are folded and the journal removed before the
  // file is replaced: the page's value holds them, and a journal outliving the
  // replacement would be folded again over it after a crash, bringing back an
  // older state (an undone answer, a cleared session).
  Result<Folded> folded = fold_journal_locked(path);
  if (!folded) return Error{"write: " + folded.error().substr(folded.error().find(": ") + 2)};
  if (!folded.value().written) return folded.value().written;
  if (only_if_unchanged && !unchanged_since_written(path)) {
    return Error{"write: " + std::string(kChangedSinceWritten)};
  }
  if (Status made = create_dir_chain(dir); !made) return made;
  Status replaced = replace_file_atomically(path, contents);
  if (replaced) {
    remember_written(path, contents);
  } else {
    forget_written(path);
  }
  return replaced;
}

}  // namespace

Result<std::string> read_data_file(std::string_view filename) {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  return read_file_in(dir.value(), filename);
}

Status change_data_file(std::string_view filename, std::string line) {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  if (std::string problem = file_name_problem(filename); !problem.empty()) {
    return Error{"path: " + problem};
  }
  // A file of another shape (a list), or a journal's or a folder's name, would
  // take a journal that can never be folded into it.
  if (std::find(std::begin(kObjectFiles), std::end(kObjectFiles), filename) == std::end(kObjectFiles)) {
    return Error{"path: only app_data.json takes changes"};
  }
  const fs::path path = dir.value() / filename;
  log_path("change_data_file", path);
  return append_changes(path, std::move(line));
}

Status write_data_file(std::string_view filename, std::string_view contents, bool only_if_unchanged) {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  return write_file_in(dir.value(), filename, contents, only_if_unchanged);
}

}  // namespace falavo
