// Small changes to a data file's JSON value, made durable in a journal beside
// the file and folded into the file afterwards, so that storing an answer costs
// one short append however large the learner's data has grown.
//
// The journal of "<name>" is "<name>.journal": one line per call, the JSON array
// of that call's changes, each {"path": [key, …], "value": v} (set the place,
// making objects on the way) or {"path": [key, …]} (remove it). Setting a place
// twice leaves the same value, so a journal folded twice (a crash between the
// file's replacement and the journal's removal) gives the same file.
// A call that brings a line for a file of lines (an answer's line of the review
// history, history.h) is one line of the other kind instead:
// {"changes": [the changes as above], "append": "review_log.jsonl", "line": "<the
// line's text>"}, so a crash in the middle of its append loses both or neither.
// The fold appends the waiting lines to their file in order, with one flush,
// before it replaces the data file; a fold repeated after a crash finds the
// lines it had appended at the file's end and does not append them again (the
// host numbers each such line, history.h, so two alike stay two). A file of
// lines that cannot be written does not stop the fold: the changes are folded,
// and the lines stay in the journal as lines of their own, without changes
// ({"changes": [], "append": …, "line": …}), until a later fold can add them;
// the learner hears why once (Store::take_history_problem).
//
// A background thread (Folder) folds a journal once the changes pause;
// reading or writing the file, and a backup of it, fold first, so nobody ever
// sees the file without its changes. A whole-file write folds the journal first
// and only then replaces the file, so no crash can bring older changes back
// over it. A journal is only ever a plain file in the data directory: a link
// there is never followed, and anything else found at its name is set aside.
// The append and the fold are the data store's (store.h, defined in
// journal.cpp); this header holds the changes' rules and the fold's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fold_timing.h"
#include "page_json.h"
#include "result.h"

namespace falavo {

struct JsonChange {
  std::vector<std::string> path;     // at least one key
  std::optional<OrderedJson> value;  // none: remove
};

// A call may store at most this much (its journal line), and a journal waiting
// to be folded grows no larger than a fold can take: a learner answers in lines
// of a few hundred bytes.
inline constexpr std::size_t kMaxChangesBytes = 1024 * 1024;
inline constexpr std::size_t kMaxJournalBytes = 64 * 1024 * 1024;

// The changes of one call, checked. Errors name what is wrong, e.g.
// "change 2: `path` must be an array of 1 to 32 strings".
Result<std::vector<JsonChange>> parse_changes(const OrderedJson& changes);

// A line for a file of lines that rides with a call's changes.
struct DataLine {
  std::string filename;  // one of kLineFiles (history.h)
  std::string text;      // data_line_problem (history.h) finds nothing wrong
};

// The journal line of one call's changes, and of the line that goes with
// them, without its line end.
std::string changes_line(const std::vector<JsonChange>& changes, const std::optional<DataLine>& line = std::nullopt);

// Applies `changes` in order to a file's value, as the page applies them to
// its own copy: a key set for the first time comes last, one set again keeps
// its place; a place on a set's path that holds something other than an object
// becomes an empty object. Returns whether anything already there had to be
// replaced that way.
bool apply_changes(OrderedJson& file, const std::vector<JsonChange>& changes);

std::filesystem::path journal_path(const std::filesystem::path& file);

// Folds the files whose journals grew, on a thread of its own, once nothing
// was appended for a while or at once when enough calls wait (fold_timing.h:
// two seconds, 64 calls), so a long session's journal stays short. stop() folds what still waits and ends the thread; a journal
// left by a program that was killed is folded when its file is next read,
// written or backed up.
class Folder {
 public:
  using Fold = std::function<void(const std::filesystem::path& file)>;
  explicit Folder(Fold fold, FoldTiming timing = {});
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();  // stop()

  // A call appended to the journal of `file`.
  void schedule(const std::filesystem::path& file);
  // Folds what waits and joins the thread; a schedule after it only waits for
  // the file's next read. Calling it again does nothing.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void run(const std::stop_token& stop);
  void fold_pending(std::unique_lock<std::mutex>& lock);

  Fold fold_;
  const FoldTiming timing_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::set<std::filesystem::path> pending_;
  Clock::time_point last_append_{};
  int waiting_calls_ = 0;
  std::jthread thread_;  // last: started once the members it uses are there
};

}  // namespace falavo
