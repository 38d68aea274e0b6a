// read_data_file, write_data_file and change_data_file as the data store
// answers them (store.h): the file-name rule, the standard-error line of each
// command, and their order of steps around the journal (journal.cpp) and the
// disk (disk.h).
#include "files.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "store.h"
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

Stored<std::string> Store::read(std::string_view filename) {
  Stored<fs::path> path = file_path(filename);
  if (!path) return path.error();
  log_path("read_data_file", path.value());
  const std::unique_lock<std::mutex> held = file_locks_.hold(path.value());
  Stored<Folded> folded = fold_locked(path.value());
  if (!folded) return folded.error();
  if (folded.value().text) return std::move(*folded.value().text);
  Stored<std::string> bytes = read_file_bytes(path.value());
  if (!bytes) return bytes;
  if (!utf8_valid(bytes.value())) return StoreError{StoreStep::read, "stream did not contain valid UTF-8"};
  return bytes;
}

StoreStatus Store::write(std::string_view filename, std::string_view contents, bool only_if_unchanged) {
  Stored<fs::path> path = file_path(filename);
  if (!path) return path.error();
  log_path("write_data_file", path.value());
  const std::unique_lock<std::mutex> held = file_locks_.hold(path.value());
  // Changes still in the journal are folded and the journal removed before the
  // file is replaced: the page's value holds them, and a journal outliving the
  // replacement would be folded again over it after a crash, bringing back an
  // older state (an undone answer, a cleared session).
  Stored<Folded> folded = fold_locked(path.value());
  if (!folded) return StoreError{StoreStep::write, folded.error().detail};
  if (!folded.value().written) return folded.value().written;
  if (only_if_unchanged && !written_.unchanged_since(path.value())) {
    return StoreError{StoreStep::write, std::string(kChangedSinceWritten)};
  }
  if (StoreStatus made = create_dir_chain(dir_.value()); !made) return made;
  StoreStatus replaced = replace_file_atomically(path.value(), contents, temp_names_);
  if (replaced) {
    written_.remember(path.value(), contents);
  } else {
    written_.forget(path.value());
  }
  return replaced;
}

StoreStatus Store::change(std::string_view filename, std::string line) {
  Stored<fs::path> path = file_path(filename);
  if (!path) return path.error();
  // A file of another shape (a list), or a journal's or a folder's name, would
  // take a journal that can never be folded into it.
  if (std::find(std::begin(kObjectFiles), std::end(kObjectFiles), filename) == std::end(kObjectFiles)) {
    return StoreError{StoreStep::path, "only app_data.json takes changes"};
  }
  log_path("change_data_file", path.value());
  return append_changes(path.value(), std::move(line));
}

}  // namespace falavo
