// The data files' journals: checking and applying changes, the durable append,
// the fold, and the background thread that folds once the changes pause.
#include "journal.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "handles.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A path may not be deeper than the files' own shapes need.
constexpr std::size_t kMaxPathKeys = 32;
// The background thread folds a journal once the changes pause this long (a
// learner turns and hears the next card in less), or once this many calls have
// waited, so a long session's journal stays short.
constexpr auto kQuietBeforeFold = std::chrono::seconds(2);
constexpr int kMostWaitingCalls = 64;

// One lock for each data file, made on its first use.
class FileLocks {
 public:
  std::mutex& of(const fs::path& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<std::mutex>& held = locks_[file];
    if (!held) held = std::make_unique<std::mutex>();
    return *held;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, std::unique_ptr<std::mutex>> locks_;
};

FileLocks& file_locks() {
  static FileLocks locks;
  return locks;
}

// Held for an append and for the journal's removal after a fold.
std::mutex& journal_mutex() {
  static std::mutex mutex;
  return mutex;
}

void log_fold(const fs::path& file, std::string_view what) {
  std::cerr << "[change_data_file] " << what << ' ' << quote_path(file.native()) << '\n' << std::flush;
}

// Folds the files whose journals grew, once nothing was appended for a while.
// Destroying it (at exit) folds what is still waiting; a journal left by a
// program that was killed is folded when its file is next read, written or
// backed up.
class Folder {
 public:
  Folder() {
    // The statics a fold uses must outlive the thread.
    file_locks();
    journal_mutex();
    forget_written(fs::path());
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  void schedule(const fs::path& file) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending_.insert(file);
      last_append_ = Clock::now();
      ++waiting_calls_;
    }
    wake_.notify_all();
  }

 private:
  void run(const std::stop_token& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        wake_.wait(lock, stop, [this] { return !pending_.empty(); });
        continue;
      }
      const Clock::time_point due = last_append_ + kQuietBeforeFold;
      if (Clock::now() < due && waiting_calls_ < kMostWaitingCalls) {
        wake_.wait_until(lock, stop, due, [] { return false; });
        continue;
      }
      fold_pending(lock);
    }
    // Quitting: what is still waiting is folded now, so the file is whole for
    // whoever reads it next.
    fold_pending(lock);
  }

  // Folds every file waiting, without holding `lock` (mutex_) meanwhile.
  void fold_pending(std::unique_lock<std::mutex>& lock) {
    std::set<fs::path> files;
    files.swap(pending_);
    waiting_calls_ = 0;
    lock.unlock();
    for (const fs::path& file : files) {
      if (Status folded = fold_journal(file); !folded) log_fold(file, "could not fold (" + folded.error() + ")");
    }
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::set<fs::path> pending_;
  Clock::time_point last_append_{};
  int waiting_calls_ = 0;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

Folder& folder() {
  static Folder instance;
  return instance;
}

Error changes_error(std::size_t index, std::string_view what) {
  return Error{"change " + std::to_string(index + 1) + ": " + std::string(what)};
}

// Size of the file at `path`, nothing when there is none, or the error.
Result<std::optional<off_t>> size_of(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) return std::optional<off_t>(info.st_size);
  if (errno == ENOENT) return std::optional<off_t>();
  return Error{"read: " + os_error_text(errno)};
}

// The file's value to fold into: its JSON object, or an empty object when there
// is no file. A file that is not a JSON object is set aside first, as the page
// sets aside a file it cannot use before replacing it.
struct Base {
  JsonFile file;
  bool set_aside = false;
};

Result<Base> read_base(const fs::path& file) {
  Base base;
  Result<std::optional<off_t>> size = size_of(file);
  if (!size) return Error{size.error()};
  if (!size.value()) return base;
  Result<std::string> bytes = read_file_bytes(file);
  if (!bytes) return Error{bytes.error()};
  if (utf8_valid(bytes.value())) {
    if (std::optional<JsonFile> parsed = parse_json_file(bytes.value())) {
      base.file = std::move(*parsed);
      return base;
    }
  }
  if (Status kept = keep_aside(file); !kept) return Error{kept.error()};
  base.set_aside = true;
  return base;
}

// Removes the folded part of the journal; a part appended during the fold stays.
void drop_folded_part(const fs::path& journal, std::size_t folded) {
  const std::lock_guard<std::mutex> lock(journal_mutex());
  Result<std::string> now = read_file_bytes(journal);
  if (!now) return;
  if (now.value().size() <= folded) {
    ::unlink(journal.c_str());
  } else if (Status kept = replace_file_atomically(journal, std::string_view(now.value()).substr(folded)); !kept) {
    log_fold(journal, "could not shorten (" + kept.error() + ")");
  }
}

// The keys of the outer object of `text`, a JSON object known to parse, in the
// order they are written (a duplicate as often as it appears).
std::vector<std::string> outer_keys(std::string_view text) {
  std::vector<std::string> keys;
  int depth = 0;
  bool expect_key = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (depth == 1 && expect_key) {
        keys.push_back(json::parse(text.substr(i, end + 1 - i)).get<std::string>());
        expect_key = false;
      }
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return keys;
}

}  // namespace

std::optional<JsonFile> parse_json_file(std::string_view text) {
  JsonFile out;
  out.value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (out.value.is_discarded() || !out.value.is_object()) return std::nullopt;
  out.order = outer_keys(text);
  return out;
}

std::string dump_json_file(const JsonFile& file) {
  std::string out = "{";
  std::set<std::string_view> written;
  for (const std::string& key : file.order) {
    const auto found = file.value.find(key);
    if (found == file.value.end() || !written.insert(key).second) continue;
    if (out.size() > 1) out += ',';
    out += json(key).dump();
    out += ':';
    out += found->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

Result<std::vector<JsonChange>> parse_changes(const json& changes) {
  if (!changes.is_array()) return Error{"expected an array of changes"};
  std::vector<JsonChange> out;
  out.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const json& change = changes[i];
    if (!change.is_object()) return changes_error(i, "expected an object");
    const auto path = change.find("path");
    const std::string path_rule = "`path` must be an array of 1 to " + std::to_string(kMaxPathKeys) + " strings";
    if (path == change.end() || !path->is_array() || path->empty() || path->size() > kMaxPathKeys) {
      return changes_error(i, path_rule);
    }
    JsonChange parsed;
    for (const json& key : *path) {
      if (!key.is_string()) return changes_error(i, path_rule);
      parsed.path.push_back(key.get<std::string>());
    }
    if (const auto value = change.find("value"); value != change.end()) parsed.value = *value;
    out.push_back(std::move(parsed));
  }
  return out;
}

bool apply_changes(JsonFile& file, const std::vector<JsonChange>& changes) {
  bool replaced = false;
  json& doc = file.value;
  if (!doc.is_object()) {
    replaced = !doc.is_null();
    doc = json::object();
  }
  for (const JsonChange& change : changes) {
    if (change.value && !doc.contains(change.path.front())) file.order.push_back(change.path.front());
    json* place = &doc;
    const std::size_t last = change.path.size() - 1;
    bool reached = true;
    for (std::size_t i = 0; i < last && reached; ++i) {
      const auto found = place->find(change.path[i]);
      if (!change.value) {  // a removal makes nothing on its way
        reached = found != place->end() && found->is_object();
        if (reached) place = &*found;
        continue;
      }
      json& next = (*place)[change.path[i]];
      if (!next.is_object()) {
        replaced = replaced || !next.is_null();
        next = json::object();
      }
      place = &next;
    }
    if (!reached) continue;
    if (change.value) {
      (*place)[change.path[last]] = *change.value;
    } else {
      place->erase(change.path[last]);
    }
  }
  return replaced;
}

fs::path journal_path(const fs::path& file) {
  fs::path journal = file;
  journal += ".journal";
  return journal;
}

Status append_changes(const fs::path& file, const json& changes) {
  const fs::path journal = journal_path(file);
  std::string line = changes.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
  {
    const std::lock_guard<std::mutex> lock(journal_mutex());
    if (Status made = create_dir_chain(file.parent_path()); !made) return made;
    Result<std::optional<off_t>> size = size_of(journal);
    if (!size) return Error{"write: " + size.error().substr(std::string_view("read: ").size())};
    UniqueFd fd(::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return Error{"write: " + os_error_text(errno)};
    const off_t before = size.value().value_or(0);
    // A line cut short by an earlier failure must not swallow this one.
    char end = '\n';
    if (before > 0 && ::pread(fd.get(), &end, 1, before - 1) == 1 && end != '\n') line.insert(0, 1, '\n');
    Status written = write_all(fd.get(), line);
    if (written && ::fdatasync(fd.get()) != 0) written = Error{"write: " + os_error_text(errno)};
    if (!written) {
      if (::ftruncate(fd.get(), before) == 0) ::fdatasync(fd.get());
      return written;
    }
    if (!size.value()) {  // a new journal: its name must survive a power cut too
      UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dir || (::fsync(dir.get()) != 0 && errno != EINVAL)) return Error{"write: " + os_error_text(errno)};
    }
  }
  folder().schedule(file);
  return ok_status();
}

std::unique_lock<std::mutex> lock_data_file(const fs::path& file) {
  return std::unique_lock<std::mutex>(file_locks().of(file));
}

Result<std::optional<std::string>> fold_journal_locked(const fs::path& file) {
  const fs::path journal = journal_path(file);
  std::string entries;
  {
    const std::lock_guard<std::mutex> lock(journal_mutex());
    Result<std::optional<off_t>> size = size_of(journal);
    if (!size) return Error{size.error()};
    if (!size.value()) return std::optional<std::string>();
    Result<std::string> bytes = read_file_bytes(journal);
    if (!bytes) return Error{bytes.error()};
    entries = std::move(bytes).value();
  }
  if (entries.empty()) {
    drop_folded_part(journal, 0);
    return std::optional<std::string>();
  }
  const Clock::time_point started = Clock::now();
  const bool as_written = unchanged_since_written(file);
  Result<Base> base = read_base(file);
  if (!base) return Error{base.error()};
  JsonFile& doc = base.value().file;

  std::size_t applied = 0, unusable = 0;
  std::string_view rest(entries);
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;
    const json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
    Result<std::vector<JsonChange>> changes =
        parsed.is_discarded() ? Result<std::vector<JsonChange>>(Error{"not JSON"}) : parse_changes(parsed);
    if (!changes) {
      ++unusable;
      continue;
    }
    if (apply_changes(doc, changes.value()) && !base.value().set_aside) {
      if (Status kept = keep_aside(file); !kept) return Error{kept.error()};
      base.value().set_aside = true;
    }
    ++applied;
  }
  // What is left after the last line end is an append cut short: its call failed.
  if (unusable > 0) {
    if (Status kept = keep_aside(journal); !kept) return Error{kept.error()};
  }

  std::string text = dump_json_file(doc);
  if (Status written = replace_file_atomically(file, text); !written) {
    log_fold(file, "could not write the folded file (" + written.error() + "), the journal stays for");
    return std::optional<std::string>(std::move(text));
  }
  // The page's copy of the file is the one it last wrote plus these changes,
  // which is this text only if the file was still as it last wrote it.
  if (as_written && !base.value().set_aside) {
    remember_written(file, text);
  } else {
    forget_written(file);
  }
  drop_folded_part(journal, entries.size());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  log_fold(file, "folded " + std::to_string(applied) + " change(s) in " + std::to_string(took / 1000) + "." +
                     std::to_string(took % 1000 / 100) + " ms into");
  return std::optional<std::string>(std::move(text));
}

Status fold_journal(const fs::path& file) {
  const std::unique_lock<std::mutex> lock = lock_data_file(file);
  Result<std::optional<std::string>> folded = fold_journal_locked(file);
  if (!folded) return Error{folded.error()};
  return ok_status();
}

void drop_journal_locked(const fs::path& file) {
  const std::lock_guard<std::mutex> lock(journal_mutex());
  ::unlink(journal_path(file).c_str());
}

}  // namespace falavo
