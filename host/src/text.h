// Text helpers shared across the host, all pure: UTF-8 checks and repair,
// percent decoding, a path quoted for a log line, the system's text for an
// error number, and bounded excerpts of outside input for error messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace falavo {

bool utf8_valid(std::string_view bytes);
// `bytes` as UTF-8 with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Percent-decodes and turns invalid UTF-8 into U+FFFD.
std::string percent_decode(std::string_view text);

// `path` in double quotes, with quotes, backslashes and control characters
// escaped, as the standard-error lines show it.
std::string quote_path(std::string_view path);

// The system's text for an error number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same without the number: "No such file or directory".
std::string os_error_reason(int error_number);

// At most `max_bytes` of `text` for an error message to repeat, cut at a
// character boundary and marked with "…" when cut: errors never echo
// unbounded input back whole.
std::string excerpt(std::string_view text, std::size_t max_bytes = 200);

// How deeply the JSON the host parses from the page or the data directory may
// nest its arrays and objects: far more than any file of the page needs, and
// little enough that a hostile text cannot exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether `json_text` opens more than `limit` arrays or objects inside each
// other (strings are skipped; the text need not be valid JSON).
bool nested_deeper_than(std::string_view json_text, std::size_t limit);

}  // namespace falavo
