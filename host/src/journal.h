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
// file without its changes. A whole-file write supersedes the changes before
// it: the page writes a value that already holds them.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace falavo {

struct JsonChange {
  std::vector<std::string> path;       // at least one key
  std::optional<nlohmann::json> value;  // none: remove
};

// A data file's JSON object, and the order of its keys: the page lists some of
// them (stored sessions) in the file's order, so a fold keeps it, and a key set
// for the first time comes last as it does in the page. Deeper objects are
// written with their keys sorted; nobody reads meaning into their order.
struct JsonFile {
  nlohmann::json value = nlohmann::json::object();
  std::vector<std::string> order;
};

// The file's text as a JsonFile; nothing when it is not a JSON object.
std::optional<JsonFile> parse_json_file(std::string_view text);
// Compact JSON text, as the page writes it.
std::string dump_json_file(const JsonFile& file);

// The changes of one call, checked. Errors name what is wrong, e.g.
// "change 2: `path` must be an array of 1 to 32 strings".
Result<std::vector<JsonChange>> parse_changes(const nlohmann::json& changes);

// Applies `changes` in order; a place on a set's path that holds something
// other than an object becomes an empty object. Returns whether anything
// already there had to be replaced that way.
bool apply_changes(JsonFile& file, const std::vector<JsonChange>& changes);

std::filesystem::path journal_path(const std::filesystem::path& file);

// Appends one call's changes (`changes`, checked by parse_changes) to the
// journal of `file` as one line and flushes it to the device; then asks the
// background thread for a fold. Errors: "create dir: ...", "write: ...".
Status append_changes(const std::filesystem::path& file, const nlohmann::json& changes);

// Held while the data file is read, replaced or folded: one at a time.
std::unique_lock<std::mutex> lock_data_file(const std::filesystem::path& file);

// Folds the journal of `file` into it now (the caller holds lock_data_file).
// Returns the file's new text, or nothing when there was no journal to fold.
// When the folded file cannot be written the journal stays and the text is
// still returned, so a read shows the changes all the same.
// Errors ("read: ..."/"write: ...") only when the file cannot be read or set aside.
Result<std::optional<std::string>> fold_journal_locked(const std::filesystem::path& file);

// The same, taking the lock itself: before a backup copies the file.
Status fold_journal(const std::filesystem::path& file);

// After a whole-file write: the journal's changes are in what was written.
void drop_journal_locked(const std::filesystem::path& file);

}  // namespace falavo
