// The text helpers: UTF-8 checks and repair, path quoting and the system's
// error texts.
#include "text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

namespace falavo {
namespace {

TEST(QuotePath, EscapesQuotesBackslashesAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ana/app_data.json", "\"/home/ana/app_data.json\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tline\ncr\r", "\"tab\\tline\\ncr\\r\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"bell\x07 esc\x1b del\x7f", "\"bell\\u{7} esc\\u{1b} del\\u{7f}\""},
      {"ação/日本/🙂", "\"ação/日本/🙂\""},
      {"latin1 \xe9", "\"latin1 \\xe9\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quote_path(path), quoted);
}

// In utf8_lossy, a sequence cut short, such as e2 82 followed by x or by nothing, becomes one
// U+FFFD. An overlong form, a surrogate or a value above U+10FFFF gets one U+FFFD per byte, and so
// does each stray continuation byte.
TEST(Utf8, ValidityAndReplacement) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"ação 🙂 \xef\xbf\xbd", true, "ação 🙂 \xef\xbf\xbd"},
      {"a\xff" "b", false, "a\uFFFDb"},
      {"\xe2\x82", false, "\uFFFD"},              // cut short: one replacement
      {"\xe2\x82x", false, "\uFFFDx"},
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},        // overlong
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x99", false, "\uFFFD"},
      {"\x80\x80", false, "\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_valid(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

// os_error_text is os_error_reason followed by " (os error N)" with the decimal number.
TEST(OsError, TheSystemsTextWithAndWithoutTheNumber) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
  };
  for (const auto& [number, reason] : cases) {
    EXPECT_EQ(os_error_reason(number), reason);
    EXPECT_EQ(os_error_text(number), std::string(reason) + " (os error " + std::to_string(number) + ")");
  }
}

}  // namespace
}  // namespace falavo
