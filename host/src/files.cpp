// read_data_file, write_data_file and change_data_file as the data store
// answers them (store.h): the file-name rule, the standard-error line of each
// command, and their order of steps around the journal (journal.cpp) and the
// disk (disk.h); a file of lines (the review history) is read or replaced only
// after the journals have handed it their waiting lines.
#include "files.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "history.h"
#include "store.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

void log_path(std::string_view command, const fs::path& path) {
  std::cerr << '[' << command << "] path: " << quote_path(path.native()) << '\n' << std::flush;
}

bool is_line_file(std::string_view filename) {
  return std::find(std::begin(kLineFiles), std::end(kLineFiles), filename) != std::end(kLineFiles);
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

StoreStatus Store::fold_waiting_lines() {
  Stored<fs::path> data_dir = dir();
  if (!data_dir) return data_dir.error();
  for (std::string_view name : kObjectFiles) {
    if (StoreStatus folded = fold(data_dir.value() / name); !folded) return folded;
  }
  // Lines still waiting for their file: nothing may be added after them.
  const std::lock_guard<std::mutex> lock(notices_mutex_);
  if (history_failure_) return StoreError{StoreStep::write, "the history cannot be written: " + history_failure_->reason.detail};
  return ok_stored();
}

Stored<std::string> Store::read(std::string_view filename) {
  Stored<fs::path> path = file_path(filename);
  if (!path) return path.error();
  log_path("read_data_file", path.value());
  if (is_line_file(filename)) {
    // Best effort: the lines a failed fold moved are there all the same.
    if (StoreStatus folded = fold_waiting_lines(); !folded) {
      std::cerr << "[read_data_file] read without folding first: " << error_text(folded.error()) << '\n' << std::flush;
    }
  }
  const std::unique_lock<std::mutex> held = file_locks_.hold(path.value());
  if (StoreStatus cleared = set_aside_if_link(path.value()); !cleared) return cleared.error();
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
  // The lines still waiting in a journal belong before what replaces them.
  if (is_line_file(filename)) {
    if (StoreStatus folded = fold_waiting_lines(); !folded) return StoreError{StoreStep::write, folded.error().detail};
  }
  const std::unique_lock<std::mutex> held = file_locks_.hold(path.value());
  // Changes still in the journal are folded and the journal removed before the
  // file is replaced: the page's value holds them, and a journal outliving the
  // replacement would be folded again over it after a crash, bringing back an
  // older state (an undone answer, a cleared session).
  if (StoreStatus cleared = set_aside_if_link(path.value()); !cleared) return StoreError{StoreStep::write, cleared.error().detail};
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
