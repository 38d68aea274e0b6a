// The review history's digest: the page's own lines and any other shape the page
// would read, keys met once, the kinds, and what is counted as damaged.
#include <gtest/gtest.h>

#include <string>

#include "page_json.h"

#include "review_digest.h"

namespace falavo {
namespace {

// Each line of the history becomes a row of three numbers: time, key index and kind. The kind is 1
// for right, 0 for wrong and 2 for undo, and undo wins over a "right" on the same line. In the
// first case, "t":103 on ("a1","write","Olá") is the third new key met, so its row is 103,2,1.
TEST(ReviewDigest, LinesBecomeRowsOfTimeKeyAndKind) {
  // One digest case: a label for failure output, the raw history text and the exact digest JSON
  // expected.
  struct Case {
    const char* name;
    std::string lines;
    const char* digest;
  };
  // Keys are listed in the order they are first met. A repeated field counts by its last value,
  // and a time such as 1.5e2 is read as 150. A time of 12345678901234567 comes back as
  // 12345678901234568, the nearest double. Blank or space-only lines are skipped and not counted.
  // Every other line that fails the shape counts as damaged, including a cut-off last line, so the
  // fourth case has eight.
  const Case cases[] = {
      {"nothing", "", R"({"keys":[],"rows":[],"damaged":0})"},
      {"the page's lines: right, wrong, an undo, a key met again",
       "{\"t\":100,\"deck\":\"a1\",\"phrase\":\"Olá\",\"mode\":\"flash\",\"right\":true,\"lvl\":1}\n"
       "{\"t\":101,\"deck\":\"a1\",\"phrase\":\"Bom dia\",\"mode\":\"write\",\"right\":false,\"lvl\":0}\n"
       "{\"t\":102,\"deck\":\"a1\",\"phrase\":\"Olá\",\"mode\":\"flash\",\"undo\":true}\n"
       "{\"t\":103,\"deck\":\"a1\",\"phrase\":\"Olá\",\"mode\":\"write\",\"right\":true,\"lvl\":12}\n",
       R"({"keys":[["a1","flash","Olá"],["a1","write","Bom dia"],["a1","write","Olá"]],)"
       R"("rows":[100,0,1,101,1,0,102,0,2,103,2,1],"damaged":0})"},
      {"other shapes read as the page reads them: keys in another order, escapes, a fraction, a "
       "repeated key's last value, a lone surrogate",
       "{\"mode\":\"flash\",\"phrase\":\"Ol\\u00e1\",\"deck\":\"a1\",\"right\":true,\"t\":100}\n"
       "{\"t\":1.5e2,\"deck\":\"say \\\"hi\\\"\",\"phrase\":\"x\",\"mode\":\"write\",\"right\":true,\"right\":false}\n"
       "{\"t\":7,\"deck\":\"a1\",\"phrase\":\"\\ud800\",\"mode\":\"flash\",\"undo\":true,\"right\":true}\n",
       R"({"keys":[["a1","flash","Olá"],["say \"hi\"","write","x"],["a1","flash","\ud800"]],)"
       R"("rows":[100,0,1,150,1,0,7,2,2],"damaged":0})"},
      {"damaged lines counted, blank ones not, a last line cut short",
       "not json\n\n   \n[1,2]\n"
       "{\"t\":\"100\",\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"flash\",\"right\":true}\n"
       "{\"t\":100,\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"speak\",\"right\":true}\n"
       "{\"t\":100,\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"flash\",\"right\":1}\n"
       "{\"t\":100,\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"flash\",\"undo\":false}\n"
       "{\"t\":100,\"deck\":7,\"phrase\":\"x\",\"mode\":\"flash\",\"right\":true}\n"
       "{\"t\":100,\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"flash\",\"right\":true,\"lvl\":1}\n"
       "{\"t\":101,\"deck\":\"a1\",\"phrase\":\"x\",\"mo",
       R"({"keys":[["a1","flash","x"]],"rows":[100,0,1],"damaged":8})"},
      {"a time the page's shape does not take whole: a leading zero, more than 15 digits",
       "{\"t\":0100,\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"flash\",\"right\":true,\"lvl\":1}\n"
       "{\"t\":12345678901234567,\"deck\":\"a1\",\"phrase\":\"x\",\"mode\":\"flash\",\"right\":true,\"lvl\":1}\n",
       R"({"keys":[["a1","flash","x"]],"rows":[12345678901234568,0,1],"damaged":1})"},
      {"a deck and phrase that would run into each other stay apart",
       "{\"t\":1,\"deck\":\"a\",\"phrase\":\"bc\",\"mode\":\"flash\",\"right\":true,\"lvl\":1}\n"
       "{\"t\":2,\"deck\":\"ab\",\"phrase\":\"c\",\"mode\":\"flash\",\"right\":true,\"lvl\":1}\n",
       R"({"keys":[["a","flash","bc"],["ab","flash","c"]],"rows":[1,0,1,2,1,1],"damaged":0})"},
  };
  for (const Case& c : cases) {
    const std::string digest = review_digest(c.lines);
    EXPECT_EQ(digest, c.digest) << c.name;
    // The digest must also parse with the page's own JSON reader, even when it carries a lone
    // surrogate escape.
    EXPECT_TRUE(parse_page_json(digest).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace falavo
