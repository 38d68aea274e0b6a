// The learner's review history: files of JSON lines in the application data
// directory (review_log.jsonl, one line per answer or taken-back answer) that
// only ever grow by whole lines, each flushed to the device before the page is
// answered. Reading is read_data_file's; what a line means is the page's. The
// page's command (append_data_line) is in dispatcher.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace falavo {

// The only files that take lines.
inline constexpr std::string_view kLineFiles[] = {"review_log.jsonl"};

// A line holds one answer of about 100 bytes; a phrase is short.
inline constexpr std::size_t kMaxDataLineBytes = 4096;

// Why `line` cannot be stored as one line (empty when it can): it must be one
// JSON object as the page writes it, on one line, in UTF-8, at most
// kMaxDataLineBytes long.
std::string data_line_problem(std::string_view line);

// Appends `line` and a line end to the file `filename` of `data_dir`, flushed
// to the device before it returns. A file whose last line was cut short (a
// crash in the middle of an append) gets a line end first, so only that line
// stays damaged. Whatever else than a regular file holds the name (a folder, a
// link) is set aside as <name>.unreadable-<UTC stamp> and a new file started. A
// failed write leaves the file as it was. Errors: "path: ...", "create dir: ...",
// "write: ...". The caller checks the line (data_line_problem). Safe to call
// from any thread; appends wait for each other.
Status append_data_line(const std::filesystem::path& data_dir, std::string_view filename, std::string_view line);

}  // namespace falavo
