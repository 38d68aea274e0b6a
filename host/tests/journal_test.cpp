// change_data_file and its journal in a temporary HOME: the changes' rules, the
// durable append, the fold (order kept, a cut-short line, an unusable file set
// aside, folding twice), and how reads, writes and backups meet a journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "files.h"
#include "journal.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::put;
using test::slurp;

TEST(JournalChanges, CheckedAndAppliedInOrder) {
  struct Case {
    const char* start;
    const char* changes;
    const char* after;  // nullptr: refused
    bool replaced;
  };
  const Case cases[] = {
      // sets make the objects on their way; the outer keys keep their order, new ones last
      {R"({"b":1,"a":{"y":1}})", R"([{"path":["a","x"],"value":2},{"path":["c","d"],"value":[3]}])",
       R"({"b":1,"a":{"x":2,"y":1},"c":{"d":[3]}})", false},
      {R"({"b":1,"b":2,"a":3})", R"([{"path":["a"]},{"path":["a"],"value":4}])", R"({"b":2,"a":4})", false},
      {R"({"a":1})", R"([{"path":["a"],"value":null}])", R"({"a":null})", false},
      // a removal makes nothing; a missing place is fine
      {R"({"a":{"x":1,"y":2}})", R"([{"path":["a","x"]},{"path":["q","r"]},{"path":["a","y","z"]}])",
       R"({"a":{"y":2}})", false},
      // a place on a set's path that isn't an object becomes one, and says so
      {R"({"word_progress":[1]})", R"([{"path":["word_progress","w"],"value":{"lvl":1}}])",
       R"({"word_progress":{"w":{"lvl":1}}})", true},
      {R"({})", R"([])", R"({})", false},
      // refused
      {"{}", R"({"path":["a"]})", nullptr, false},
      {"{}", R"([{"value":1}])", nullptr, false},
      {"{}", R"([{"path":[]}])", nullptr, false},
      {"{}", R"([{"path":["a",1]}])", nullptr, false},
      {"{}", R"(["a"])", nullptr, false},
      {"{}", R"([{"path":["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17",
                           "18","19","20","21","22","23","24","25","26","27","28","29","30","31","32","33"]}])",
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    auto parsed = parse_changes(json::parse(c.changes));
    if (!c.after) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    std::optional<JsonFile> file = parse_json_file(c.start);
    ASSERT_TRUE(file);
    EXPECT_EQ(apply_changes(*file, parsed.value()), c.replaced);
    EXPECT_EQ(dump_json_file(*file), c.after);
  }
  EXPECT_EQ(parse_changes(json::parse(R"([{"path":["a"]},{"path":"a"}])")).error(),
            "change 2: `path` must be an array of 1 to 32 strings");
}

class JournalTest : public testing::Test {
 protected:
  test::TempHome home_;
  const fs::path dir_ = home_.data_dir();
  const fs::path file_ = dir_ / "app_data.json";
  const fs::path journal_ = dir_ / "app_data.json.journal";

  static CommandResult change(const std::string& changes) {
    return dispatch("change_data_file", json{{"filename", "app_data.json"}, {"changes", json::parse(changes)}},
                    nullptr);
  }
  static CommandResult read() { return dispatch("read_data_file", json{{"filename", "app_data.json"}}, nullptr); }
  static CommandResult write(const std::string& contents, bool unchanged = false) {
    return dispatch("write_data_file",
                    json{{"filename", "app_data.json"}, {"contents", contents}, {"unchanged", unchanged}}, nullptr);
  }
  std::size_t set_aside() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      n += entry.path().filename().string().find(".unreadable-") != std::string::npos;
    }
    return n;
  }
};

TEST_F(JournalTest, ChangesAreOnDiskAtOnceAndFoldedIntoTheFile) {
  ASSERT_TRUE(write(R"({"keep":[1],"word_progress":{"x":{"lvl":2,"next":5}}})"));
  ASSERT_TRUE(change(R"([{"path":["word_progress","a"],"value":{"lvl":1,"next":60}},{"path":["s"],"value":{"h":["a"]}}])"));
  ASSERT_TRUE(change(R"([{"path":["word_progress","a"],"value":{"lvl":2,"next":90}}])"));
  // Durable before the call returns: both lines are in the journal, the file is as it was.
  EXPECT_EQ(slurp(journal_),
            R"([{"path":["word_progress","a"],"value":{"lvl":1,"next":60}},{"path":["s"],"value":{"h":["a"]}}])" "\n"
            R"([{"path":["word_progress","a"],"value":{"lvl":2,"next":90}}])" "\n");
  const std::string folded = R"({"keep":[1],"word_progress":{"a":{"lvl":2,"next":90},"x":{"lvl":2,"next":5}},"s":{"h":["a"]}})";
  // A read folds first and shows the file with its changes.
  EXPECT_EQ(read().value(), json(folded));
  EXPECT_EQ(slurp(file_), folded);
  EXPECT_FALSE(fs::exists(journal_));
  // The page's copy (what it wrote plus the changes) may still be written over it.
  EXPECT_TRUE(write(R"({"after":1})", true));
  EXPECT_EQ(set_aside(), 0u);
}

TEST_F(JournalTest, TheBackgroundFoldComesOnceTheChangesPause) {
  ASSERT_TRUE(change(R"([{"path":["a"],"value":1}])"));
  for (int i = 0; i < 500 && fs::exists(journal_); ++i) usleep(20'000);
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(slurp(file_), R"({"a":1})");
}

TEST_F(JournalTest, AFoldKeepsWhatCannotBeUsedAndGivesTheSameFileTwice) {
  fs::create_directories(dir_);
  // An unusable file is kept aside; a line cut short at the end is a failed append.
  put(file_, "[1,2]");
  const std::string lines = R"([{"path":["a"],"value":1}])" "\n" R"([{"path":["b"],"val)";
  put(journal_, lines);
  EXPECT_EQ(read().value(), json(R"({"a":1})"));
  EXPECT_EQ(set_aside(), 1u);
  // A crash after the file was replaced but before the journal went: folding again changes nothing.
  put(journal_, lines);
  EXPECT_EQ(read().value(), json(R"({"a":1})"));
  EXPECT_EQ(set_aside(), 1u);
  // A journal line that is not a change is kept aside with the journal; the others count.
  put(journal_, "garbage\n" R"([{"path":["c"],"value":3}])" "\n");
  EXPECT_EQ(read().value(), json(R"({"a":1,"c":3})"));
  EXPECT_EQ(set_aside(), 2u);
  // A cut-short line does not swallow the next append.
  put(journal_, R"([{"path":["d"],"val)");
  ASSERT_TRUE(change(R"([{"path":["e"],"value":5}])"));
  EXPECT_EQ(read().value(), json(R"({"a":1,"c":3,"e":5})"));
}

TEST_F(JournalTest, WritesAndBackupsMeetTheJournal) {
  // A whole write carries what the page meant, changes before it included: the journal goes.
  ASSERT_TRUE(write(R"({"v":1})"));
  ASSERT_TRUE(change(R"([{"path":["a"],"value":1}])"));
  ASSERT_TRUE(write(R"({"v":1,"a":1,"b":2})", true));
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(read().value(), json(R"({"v":1,"a":1,"b":2})"));

  // Changes folded over a file changed from outside: the page's copy is out of date.
  put(file_, R"({"outside":true})");
  ASSERT_TRUE(change(R"([{"path":["a"],"value":2}])"));
  EXPECT_EQ(read().value(), json(R"({"outside":true,"a":2})"));
  EXPECT_EQ(write(R"({"v":1,"a":2,"b":2})", true).error(), "write: " + std::string(kChangedSinceWritten));

  // A backup holds the changes still in the journal.
  ASSERT_TRUE(change(R"([{"path":["c"],"value":3}])"));
  auto made = dispatch("create_backup", json::object(), nullptr);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(slurp(dir_ / "backups" / made.value().get<std::string>() / "app_data.json"),
            R"({"outside":true,"a":2,"c":3})");
}

TEST_F(JournalTest, RefusedCallsWriteNothing) {
  const std::pair<json, std::string> cases[] = {
      {json{{"filename", "../x"}, {"changes", json::array()}}, "path: file name must not contain a directory part"},
      {json{{"filename", "app_data.json"}},
       "invalid args `changes` for command `change_data_file`: command change_data_file missing required key changes"},
      {json{{"filename", "app_data.json"}, {"changes", json{{"path", {"a"}}}}},
       "invalid args `changes` for command `change_data_file`: expected an array of changes"},
  };
  for (const auto& [args, error] : cases) {
    auto result = dispatch("change_data_file", args, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
}  // namespace falavo
