// The data files' journals: checking and applying changes, the background
// thread that folds once the changes pause or as soon as 64 calls wait, and
// the data store's part (store.h): the durable append (bounded per journal)
// and the fold (a journal that is no plain file, or a line that cannot be
// used, is kept aside; the lines that came with the changes go to their file
// of lines first).
#include "journal.h"

#include <cerrno>
#include <chrono>
#include <iostream>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk.h"
#include "handles.h"
#include "history.h"
#include "store.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

// A path may not be deeper than the files' own shapes need.
constexpr std::size_t kMaxPathKeys = 32;

void log_fold(const fs::path& file, std::string_view what) {
  std::cerr << "[change_data_file] " << what << ' ' << quote_path(file.native()) << '\n' << std::flush;
}

Error changes_error(std::size_t index, std::string_view what) {
  return Error{"change " + std::to_string(index + 1) + ": " + std::string(what)};
}

// The journal's bytes, or nothing when there is none. Only a plain file counts:
// a link is not followed, a pipe is not waited on, and a journal that cannot be
// used that way or read is set aside (or, when it cannot be moved, ignored), so
// it never stops the file being read.
std::optional<std::string> read_journal(const fs::path& journal) {
  UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::nullopt;
  Stored<std::string> bytes = fd ? read_open_file(fd.get()) : Stored<std::string>(os_failure(StoreStep::read, errno));
  if (bytes) return std::move(bytes).value();
  const std::string why = error_text(bytes.error());
  if (Status moved = move_aside(journal); moved) {
    log_fold(journal, "could not use the journal (" + why + "), set it aside:");
  } else {
    log_fold(journal, "could not use the journal (" + why + ") nor move it (" + moved.error() + "), ignored:");
  }
  return std::nullopt;
}

// The file's value to fold into: its JSON object, or an empty object when there
// is no file. A file that is not a JSON object is set aside first, as the page
// sets aside a file it cannot use before replacing it.
struct Base {
  OrderedJson file = OrderedJson::object();
  bool set_aside = false;
};

Stored<Base> read_base(const fs::path& file) {
  Base base;
  Stored<std::string> bytes = read_file_bytes(file);
  if (!bytes) {
    if (bytes.error().detail == os_error_text(ENOENT)) return base;
    return bytes.error();
  }
  // A file nested deeper than the parser goes is as unusable as one that is no
  // JSON: kept aside like it, so the answers waiting here reach a fresh file.
  if (std::optional<OrderedJson> parsed = nested_deeper_than(bytes.value(), kMaxJsonDepth)
                                              ? std::nullopt
                                              : parse_page_json(bytes.value());
      parsed && parsed->is_object()) {
    base.file = std::move(*parsed);
    return base;
  }
  if (StoreStatus kept = keep_aside(file); !kept) return kept.error();
  base.set_aside = true;
  return base;
}

// One journal line: a call's changes, and the line for a file of lines that
// came with them. Lines for files that take none, or that could not have been
// stored, count as unusable; the changes beside them still count.
struct Entry {
  std::vector<JsonChange> changes;
  std::optional<DataLine> line;
  bool line_unusable = false;
};

Result<Entry> parse_entry(std::string_view text) {
  std::optional<OrderedJson> parsed = parse_page_json(text);
  if (!parsed) return Error{"not JSON"};
  Entry entry;
  const OrderedJson* changes = &*parsed;
  if (parsed->is_object()) {
    const auto found = parsed->find("changes");
    if (found == parsed->end()) return Error{"no changes"};
    changes = &*found;
    const auto file = parsed->find("append");
    const auto line = parsed->find("line");
    if (file != parsed->end() && file->is_string() && line != parsed->end() && line->is_string() &&
        line_file_problem(file->get<std::string>()).empty() &&
        data_line_problem(line->get<std::string>(), kMaxDataLineBytes + kLineNumberBytes).empty()) {
      entry.line = DataLine{file->get<std::string>(), line->get<std::string>()};
    } else {
      entry.line_unusable = true;
    }
  }
  Result<std::vector<JsonChange>> parsed_changes = parse_changes(*changes);
  if (!parsed_changes) return Error{parsed_changes.error()};
  entry.changes = std::move(parsed_changes).value();
  return entry;
}

}  // namespace

Result<std::vector<JsonChange>> parse_changes(const OrderedJson& changes) {
  if (!changes.is_array()) return Error{"expected an array of changes"};
  std::vector<JsonChange> out;
  out.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const OrderedJson& change = changes[i];
    if (!change.is_object()) return changes_error(i, "expected an object");
    const auto path = change.find("path");
    const std::string path_rule = "`path` must be an array of 1 to " + std::to_string(kMaxPathKeys) + " strings";
    if (path == change.end() || !path->is_array() || path->empty() || path->size() > kMaxPathKeys) {
      return changes_error(i, path_rule);
    }
    JsonChange parsed;
    for (const OrderedJson& key : *path) {
      if (!key.is_string()) return changes_error(i, path_rule);
      parsed.path.push_back(key.get<std::string>());
    }
    if (const auto value = change.find("value"); value != change.end()) parsed.value = *value;
    out.push_back(std::move(parsed));
  }
  return out;
}

std::string changes_line(const std::vector<JsonChange>& changes, const std::optional<DataLine>& data_line) {
  OrderedJson line = OrderedJson::array();
  for (const JsonChange& change : changes) {
    OrderedJson entry = {{"path", change.path}};
    if (change.value) entry["value"] = *change.value;
    line.push_back(std::move(entry));
  }
  if (!data_line) return page_json_text(line);
  return page_json_text(OrderedJson{{"changes", std::move(line)}, {"append", data_line->filename}, {"line", data_line->text}});
}

bool apply_changes(OrderedJson& doc, const std::vector<JsonChange>& changes) {
  bool replaced = false;
  if (!doc.is_object()) {
    replaced = !doc.is_null();
    doc = OrderedJson::object();
  }
  for (const JsonChange& change : changes) {
    OrderedJson* place = &doc;
    const std::size_t last = change.path.size() - 1;
    bool reached = true;
    for (std::size_t i = 0; i < last && reached; ++i) {
      const auto found = place->find(change.path[i]);
      if (!change.value) {  // a removal makes nothing on its way
        reached = found != place->end() && found->is_object();
        if (reached) place = &*found;
        continue;
      }
      OrderedJson& next = (*place)[change.path[i]];
      if (!next.is_object()) {
        replaced = replaced || !next.is_null();
        next = OrderedJson::object();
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

Folder::Folder(Fold fold, FoldTiming timing)
    : fold_(std::move(fold)), timing_(timing), thread_([this](std::stop_token stop) { run(stop); }) {}

Folder::~Folder() { stop(); }

void Folder::schedule(const fs::path& file) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(file);
    last_append_ = Clock::now();
    ++waiting_calls_;
  }
  wake_.notify_all();
}

void Folder::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Folder::run(const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop.stop_requested()) {
    if (pending_.empty()) {
      wake_.wait(lock, stop, [this] { return !pending_.empty(); });
      continue;
    }
    const Clock::time_point due = last_append_ + timing_.quiet;
    if (Clock::now() < due && waiting_calls_ < timing_.most_waiting_calls) {
      // Woken early by the call that makes the waiting ones too many.
      wake_.wait_until(lock, stop, due, [this] { return waiting_calls_ >= timing_.most_waiting_calls; });
      continue;
    }
    fold_pending(lock);
  }
  // Quitting: what is still waiting is folded now, so the file is whole for
  // whoever reads it next.
  fold_pending(lock);
}

// Folds every file waiting, without holding `lock` (mutex_) meanwhile.
void Folder::fold_pending(std::unique_lock<std::mutex>& lock) {
  std::set<fs::path> files;
  files.swap(pending_);
  waiting_calls_ = 0;
  lock.unlock();
  for (const fs::path& file : files) fold_(file);
  lock.lock();
}

StoreStatus Store::append_changes(const fs::path& file, std::string line) {
  const fs::path journal = journal_path(file);
  line += '\n';
  {
    const std::lock_guard<std::mutex> lock(journal_mutex_);
    if (auto failed = fold_failures_.find(file); failed != fold_failures_.end() && !failed->second.told) {
      failed->second.told = true;
      return failed->second.reason;
    }
    if (StoreStatus made = create_dir_chain(file.parent_path()); !made) return made;
    // Whatever else holds the journal's name (a link, a directory, a pipe) goes aside.
    struct stat found{};
    if (::lstat(journal.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
      if (Status moved = move_aside(journal); !moved) return StoreError{StoreStep::write, moved.error()};
    }
    UniqueFd fd(::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return os_failure(StoreStep::write, errno);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return os_failure(StoreStep::write, errno);
    if (!S_ISREG(info.st_mode)) return StoreError{StoreStep::write, "the journal is not a plain file"};
    const off_t before = info.st_size;
    if (static_cast<std::size_t>(before) + line.size() > kMaxJournalBytes) {
      return StoreError{StoreStep::write, "too many changes are waiting to be saved into the file"};
    }
    // A line cut short by an earlier failure must not swallow this one.
    char end = '\n';
    if (before > 0 && ::pread(fd.get(), &end, 1, before - 1) == 1 && end != '\n') line.insert(0, 1, '\n');
    StoreStatus written = write_all(fd.get(), line);
    if (written && ::fdatasync(fd.get()) != 0) written = os_failure(StoreStep::write, errno);
    if (!written) {
      if (::ftruncate(fd.get(), before) == 0) ::fdatasync(fd.get());
      return written;
    }
    if (before == 0) {  // a new journal: its name must survive a power cut too
      UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!dir || (::fsync(dir.get()) != 0 && errno != EINVAL)) return os_failure(StoreStep::write, errno);
    }
  }
  folder_.schedule(file);
  return ok_stored();
}

// Folds the journal of `file` into it now. A journal that is not a plain file
// or cannot be read is set aside beside itself (or, when it cannot be moved,
// ignored) and never stops the file being read. Errors (read, write) only
// when the file itself cannot be read or set aside.
Stored<Store::Folded> Store::fold_locked(const fs::path& file) {
  const fs::path journal = journal_path(file);
  std::string entries;
  {
    const std::lock_guard<std::mutex> lock(journal_mutex_);
    std::optional<std::string> bytes = read_journal(journal);
    if (!bytes) return Folded{};
    entries = std::move(*bytes);
  }
  if (entries.empty()) {
    drop_folded_part(journal, 0);
    return Folded{};
  }
  const auto started = std::chrono::steady_clock::now();
  const bool as_written = written_.unchanged_since(file);
  if (StoreStatus cleared = set_aside_if_link(file); !cleared) return cleared.error();
  Stored<Base> base = read_base(file);
  if (!base) return base.error();
  if (base.value().set_aside) note_set_aside(file);
  OrderedJson& doc = base.value().file;

  std::size_t applied = 0, unusable = 0;
  std::map<std::string, std::vector<std::string>> lines;  // file of lines -> its waiting lines, in order
  std::string_view rest(entries);
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.empty()) continue;
    Result<Entry> entry = parse_entry(line);
    if (!entry) {
      ++unusable;
      continue;
    }
    if (apply_changes(doc, entry.value().changes) && !base.value().set_aside) {
      if (StoreStatus kept = keep_aside(file); !kept) return kept.error();
      base.value().set_aside = true;
    }
    if (entry.value().line) lines[entry.value().line->filename].push_back(std::move(entry.value().line->text));
    unusable += entry.value().line_unusable;
    ++applied;
  }
  // What is left after the last line end is an append cut short (its call
  // failed, nothing to keep), or else not a journal line at all, or a whole
  // line that lost only its line end (an edit from outside): a copy is kept
  // like any unusable line before it is dropped.
  if (unusable > 0 ||
      (!rest.empty() && ((!rest.starts_with(R"([{"path":[)") && !rest.starts_with(R"({"changes":[)")) ||
                         parse_entry(rest)))) {
    if (StoreStatus kept = keep_aside(journal); !kept) return kept.error();
  }
  // The lines go to their files before the file is replaced and the journal
  // removed, so a crash in between leaves them in the journal (and a repeated
  // fold finds them already there). A file of lines that cannot take them
  // costs the learner no answer: the changes are folded all the same, and the
  // lines stay in the journal, without changes, until the file takes them.
  std::string still_waiting;
  std::size_t waiting_lines = 0;
  for (const auto& [name, waiting] : lines) {
    const fs::path lines_file = file.parent_path() / name;
    const std::unique_lock<std::mutex> held = file_locks_.hold(lines_file);
    Status appended = append_data_lines(file.parent_path(), name, waiting, true);
    note_history(appended);
    if (appended) continue;
    waiting_lines += waiting.size();
    log_fold(lines_file, "could not add " + std::to_string(waiting.size()) + " line(s) (" + appended.error() +
                             "), they wait in the journal, to");
    for (const std::string& text : waiting) still_waiting += changes_line({}, DataLine{name, text}) + '\n';
  }
  if (!lines.empty()) waiting_data_lines_ = waiting_lines;

  Folded folded;
  folded.text = page_json_text(doc);
  if (StoreStatus written = replace_file_atomically(file, *folded.text, temp_names_); !written) {
    log_fold(file, "could not write the folded file (" + error_text(written.error()) + "), the journal stays for");
    const std::lock_guard<std::mutex> lock(journal_mutex_);
    fold_failures_[file].reason = {StoreStep::write,
                                   "the changes could not be saved into the file: " + written.error().detail};
    folded.written = std::move(written);
    return folded;
  }
  {
    const std::lock_guard<std::mutex> lock(journal_mutex_);
    fold_failures_.erase(file);
  }
  // The page's copy of the file is the one it last wrote plus these changes,
  // which is this text only if the file was still as it last wrote it.
  if (as_written && !base.value().set_aside) {
    written_.remember(file, *folded.text);
  } else {
    written_.forget(file);
  }
  drop_folded_part(journal, entries.size(), still_waiting);
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  log_fold(file, "folded " + std::to_string(applied) + " change(s) in " + std::to_string(took / 1000) + "." +
                     std::to_string(took % 1000 / 100) + " ms into");
  return folded;
}

// Removes the folded part of the journal; a part appended during the fold
// stays, after `waiting` (the lines a file of lines could not take yet).
void Store::drop_folded_part(const fs::path& journal, std::size_t folded, std::string_view waiting) {
  const std::lock_guard<std::mutex> lock(journal_mutex_);
  UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  Stored<std::string> now = read_open_file(fd.get());
  if (!now) return;
  if (now.value().size() <= folded && waiting.empty()) {
    ::unlink(journal.c_str());
    return;
  }
  std::string kept(waiting);
  if (now.value().size() > folded) kept.append(std::string_view(now.value()).substr(folded));
  if (StoreStatus replaced = replace_file_atomically(journal, kept, temp_names_); !replaced) {
    log_fold(journal, "could not shorten (" + error_text(replaced.error()) + ")");
  }
}

void Store::note_history(const Status& appended) {
  const std::lock_guard<std::mutex> lock(notices_mutex_);
  if (appended) {
    history_failure_.reset();
    return;
  }
  std::string why = appended.error();
  if (why.starts_with("write: ")) why.erase(0, 7);  // the learner is told why, not the step
  if (!history_failure_) history_failure_ = FoldFailure{{StoreStep::write, std::string()}, false};
  history_failure_->reason.detail = std::move(why);
}

StoreStatus Store::fold(const fs::path& file) {
  const std::unique_lock<std::mutex> held = file_locks_.hold(file);
  Stored<Folded> folded = fold_locked(file);
  if (!folded) return folded.error();
  return folded.value().written;
}

void Store::fold_in_background(const fs::path& file) {
  if (StoreStatus folded = fold(file); !folded) {
    log_fold(file, "could not fold (" + error_text(folded.error()) + ")");
  }
}

}  // namespace falavo
