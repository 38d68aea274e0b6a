// The learner's review history: files of JSON lines in the application data
// directory (review_log.jsonl, one line per answer or taken-back answer) that
// only ever grow by whole lines, each flushed to the device before the page is
// answered, and are read back from their end, as far as the page asks. The
// page's commands (append_data_line, and read_review_log, which hands over the
// lines digested: review_digest.h) are in dispatcher.cpp; an answer's own line
// rides in its change_data_file call and reaches the file when the journal is
// folded (journal.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace falavo {

// The only files that take lines.
inline constexpr std::string_view kReviewLog = "review_log.jsonl";
inline constexpr std::string_view kLineFiles[] = {kReviewLog};

// A line holds one answer of about 100 bytes; a phrase is short.
inline constexpr std::size_t kMaxDataLineBytes = 4096;

// Why `filename` takes no lines (empty when it does): "only review_log.jsonl
// takes lines", or why it is no plain file name.
std::string line_file_problem(std::string_view filename);

// Why `line` cannot be stored as one line (empty when it can): it must be one
// JSON object as the page writes it, on one line, in UTF-8, at most
// `max_bytes` long.
std::string data_line_problem(std::string_view line, std::size_t max_bytes = kMaxDataLineBytes);

// An answer's line that rides with its changes (journal.h) gets a number no
// other line of the history has, as "seq":<number> after the page's fields, so
// that the fold's check for lines already there never takes a second answer
// alike in every field for the first. Readers of the history ignore it, and
// lines without one read as before. It adds at most this many bytes.
inline constexpr std::size_t kLineNumberBytes = 28;

// `line` (data_line_problem finds nothing wrong) with "seq":<number> added last;
// a line that has a "seq" already is left as it is.
std::string numbered_line(std::string_view line, std::uint64_t number);

// Appends `line` and a line end to the file `filename` of `data_dir`, flushed
// to the device before it returns. A file whose last line was cut short (a
// crash in the middle of an append) gets a line end first, so only that line
// stays damaged. Whatever else than a regular file holds the name (a folder, a
// link) is set aside as <name>.unreadable-<UTC stamp> and a new file started. A
// failed write leaves the file as it was. Errors: "path: ...", "create dir: ...",
// "write: ...". The caller checks the line (data_line_problem) and holds the
// file's lock in the store (Store::hold), so appends and a restore wait for
// each other.
Status append_data_line(const std::filesystem::path& data_dir, std::string_view filename, std::string_view line);

// As append_data_line, for several lines in one write and one flush, in order.
// With `once`, the lines the file already ends with, the first of `lines` on
// (a fold repeated after a crash that came after it had appended them), are
// not written again: the file then ends with all of `lines` exactly once.
// Two answers give the same line only for the same phrase, result and level
// within one second, and a fold between them is rarer still.
Status append_data_lines(const std::filesystem::path& data_dir, std::string_view filename,
                         std::span<const std::string> lines, bool once);

// The file's last lines, from the first of the newest run of lines whose time
// ("t", which the page writes first: {"t":<seconds>,...}) is `since` or later, to
// the end, so the page reads the weeks it draws and not a year. A line without a
// time at its start is kept (the page counts what it cannot read). Errors as
// read_data_file's: "path: ...", "read: ..." (a missing file, or text that is
// not UTF-8: "read: stream did not contain valid UTF-8").
Result<std::string> read_data_lines(const std::filesystem::path& data_dir, std::string_view filename, std::uint64_t since);

}  // namespace falavo
