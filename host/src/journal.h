// Small changes to a data file's JSON value, made durable in a journal beside
// the file and folded into the file afterwards, so that storing an answer costs
// one short append however large the learner's data has grown.
//
// The journal of "<name>" is "<name>.journal": one line per call, the JSON array
// of that call's changes, each {"path": [key, …], "value": v} (set the place,
// making objects on the way) or {"path": [key, …]} (remove it). Setting a place
// twice leaves the same value, so a journal folded twice (a crash between the
// file's replacement and the journal's removal) gives the same file.
//
// A background thread folds a journal once the changes pause; reading or
// writing the file, and a backup of it, fold first, so nobody ever sees the
// file without its changes. A whole-file write folds the journal first and only
// then replaces the file, so no crash can bring older changes back over it.
// A journal is only ever a plain file in the data directory: a link there is
// never followed, and anything else found at its name is set aside.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The journal line of one call's changes, without its line end.
std::string changes_line(const std::vector<JsonChange>& changes);

// Applies `changes` in order to a file's value, as the page applies them to
// its own copy: a key set for the first time comes last, one set again keeps
// its place; a place on a set's path that holds something other than an object
// becomes an empty object. Returns whether anything already there had to be
// replaced that way.
bool apply_changes(OrderedJson& file, const std::vector<JsonChange>& changes);

std::filesystem::path journal_path(const std::filesystem::path& file);

// Appends one call's changes (their changes_line) to the journal of `file` and
// flushes it to the device; then asks the background thread for a fold.
// Errors: "create dir: ...", "write: ..."; among them, once, the reason the
// last fold of the file could not be written, so the learner hears of it.
Status append_changes(const std::filesystem::path& file, std::string line);

// Held while the data file is read, replaced or folded: one at a time.
std::unique_lock<std::mutex> lock_data_file(const std::filesystem::path& file);

// A fold's outcome: the file's new text (nothing when there was no journal to
// fold), and whether it reached the disk. When the folded file cannot be
// written the journal stays and the text is still there, so a read shows the
// changes all the same.
struct Folded {
  std::optional<std::string> text;
  Status written = ok_status();
};

// Folds the journal of `file` into it now (the caller holds lock_data_file).
// A journal that is not a plain file or cannot be read is set aside beside
// itself (or, when it cannot be moved, ignored) and never stops the file
// being read. Errors ("read: ..."/"write: ...") only when the file itself
// cannot be read or set aside.
Result<Folded> fold_journal_locked(const std::filesystem::path& file);

// The same, taking the lock itself: before a backup copies the file.
Status fold_journal(const std::filesystem::path& file);


}  // namespace falavo
