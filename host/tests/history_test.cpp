// The review history's append (append_data_line): which lines and files it
// takes, lines added whole and flushed, a line cut short by a crash, something
// else at the file's name, and the history in backups and restores.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backups.h"
#include "dispatcher.h"
#include "history.h"
#include "review_digest.h"
#include "store.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::put;
using test::slurp;

constexpr char kLine[] = R"({"t":1773130502,"deck":"a1","phrase":"Olá","mode":"flash","right":true,"lvl":1})";

TEST(HistoryLines, OnlyOneJsonObjectOnOneShortLine) {
  struct Case {
    std::string line;
    const char* problem;  // start of the reason; "" when the line is taken
  };
  const Case cases[] = {
      {kLine, ""},
      {R"({"t":1,"deck":"a1","phrase":"x","mode":"write","undo":true})", ""},
      {"{}", ""},
      {"[1]", "the line must be one JSON object"},
      {R"({"a":1} {"b":2})", "the line must be one JSON object"},
      {"", "the line must be one JSON object"},
      {"{\"a\":\n1}", "the line must not hold a line break"},
      {"{\"a\":1}\r", "the line must not hold a line break"},
      {"{\"a\":\"\xff\"}", "the line is not valid UTF-8"},
      {"{\"a\":\"" + std::string(kMaxDataLineBytes, 'x') + "\"}", "the line takes"},
  };
  for (const Case& c : cases) EXPECT_TRUE(data_line_problem(c.line).starts_with(c.problem)) << c.line;
}

// The number an answer's line gets: added last, once; the page's reading (the
// host's digest of the lines) takes the numbered line as the same answer.
TEST(HistoryLines, ANumberAddedLastThatReadersIgnore) {
  const std::string numbered = std::string(kLine).insert(std::string(kLine).size() - 1, ",\"seq\":1773130502123");
  const std::pair<std::string, std::string> cases[] = {
      {kLine, numbered},
      {"{}", R"({"seq":1773130502123})"},
      {numbered, numbered},  // one number is enough
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(numbered_line(line, 1773130502123), expected);
  EXPECT_EQ(data_line_problem(numbered, kMaxDataLineBytes + kLineNumberBytes), "");
  EXPECT_EQ(review_digest(numbered + "\n"), review_digest(std::string(kLine) + "\n"));
  EXPECT_EQ(review_digest(numbered + "\n"), R"({"keys":[["a1","flash","Olá"]],"rows":[1773130502,0,1],"damaged":0})");
}

class HistoryAppend : public testing::Test {
 protected:
  fs::path log() const { return data_ / "review_log.jsonl"; }
  test::TempDir root;
  const fs::path data_ = root.path() / "com.falavo.desktop";
};

TEST_F(HistoryAppend, AddsWholeLinesAndEndsALineCutShortFirst) {
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", kLine).ok());  // makes the folder too
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":2}").ok());
  EXPECT_EQ(slurp(log()), std::string(kLine) + "\n{\"n\":2}\n");

  put(log(), "{\"n\":1}\n{\"n\":2,\"ph");  // a crash in the middle of an append
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":3}").ok());
  EXPECT_EQ(slurp(log()), "{\"n\":1}\n{\"n\":2,\"ph\n{\"n\":3}\n");
}

// A fold of the answers' journal appends its lines with `once`: those the file
// already ends with, the first on, were appended by a fold that a crash cut
// short before the journal went.
TEST_F(HistoryAppend, SeveralLinesInOneAppendAndOnceOnlyWhatIsNotThereYet) {
  struct Case {
    const char* before;  // nullptr: no file
    std::vector<std::string> lines;
    bool once;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, {"{\"a\":1}", "{\"b\":2}"}, true, "{\"a\":1}\n{\"b\":2}\n"},
      {"{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, true, "{\"a\":1}\n{\"b\":2}\n"},
      {"{\"x\":0}\n{\"a\":1}\n", {"{\"a\":1}", "{\"b\":2}"}, true, "{\"x\":0}\n{\"a\":1}\n{\"b\":2}\n"},
      {"{\"a\":1}\n", {"{\"a\":1}"}, false, "{\"a\":1}\n{\"a\":1}\n"},
      // only whole lines at the very end count
      {"{\"a\":1}\n{\"b\":2}\n", {"{\"b\":2}", "{\"a\":1}"}, true, "{\"a\":1}\n{\"b\":2}\n{\"a\":1}\n"},
      {"{\"a\":1}\n{\"b\":2}\n{\"x\":0}\n", {"{\"a\":1}", "{\"b\":2}"}, true,
       "{\"a\":1}\n{\"b\":2}\n{\"x\":0}\n{\"a\":1}\n{\"b\":2}\n"},
      {"{\"y\":{\"a\":1}\n", {"{\"a\":1}"}, true, "{\"y\":{\"a\":1}\n{\"a\":1}\n"},
      {"{\"a\":1}", {"{\"a\":1}"}, true, "{\"a\":1}\n{\"a\":1}\n"},  // cut short: ended first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(none)");
    fs::remove_all(data_);
    if (c.before) put(log(), c.before);
    ASSERT_TRUE(append_data_lines(data_, "review_log.jsonl", c.lines, c.once).ok());
    EXPECT_EQ(slurp(log()), c.after);
  }
  EXPECT_TRUE(append_data_lines(data_, "app_data.json", std::vector<std::string>{"{}"}, true).error().starts_with("path: "));
}

TEST_F(HistoryAppend, OtherFilesAreRefusedAndAnythingButAFileIsSetAside) {
  for (const char* name : {"app_data.json", "user_custom.json", "../review_log.jsonl", "review_log.jsonl.journal"}) {
    Status refused = append_data_line(data_, name, "{}");
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_TRUE(refused.error().starts_with("path: ")) << refused.error();
  }
  EXPECT_FALSE(fs::exists(data_ / "app_data.json"));

  fs::create_directories(log() / "inside");
  put(root.path() / "elsewhere", "theirs\n");
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":1}").ok());
  EXPECT_EQ(slurp(log()), "{\"n\":1}\n");
  fs::remove(log());
  fs::create_symlink(root.path() / "elsewhere", log());
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":2}").ok());
  EXPECT_EQ(slurp(root.path() / "elsewhere"), "theirs\n");  // a link is never followed
  EXPECT_EQ(slurp(log()), "{\"n\":2}\n");
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(data_)) {
    aside += entry.path().filename().string().starts_with("review_log.jsonl.unreadable-");
  }
  EXPECT_EQ(aside, 2);
}

TEST_F(HistoryAppend, ReadBackFromTheEndAsFarAsAsked) {
  EXPECT_EQ(read_data_lines(data_, "review_log.jsonl", 0).error(), "read: No such file or directory (os error 2)");
  // ...and a last line cut short by a crash
  put(log(), "{\"t\":100,\"n\":1}\n{\"t\":300,\"n\":2}\n{\"t\":200,\"n\":3}\ndamaged\n{\"t\":400,\"n\":4}\n{\"t\":500,\"ph");
  struct Case {
    std::uint64_t since;
    const char* tail;
  };
  const Case cases[] = {
      {0, "{\"t\":100,\"n\":1}\n{\"t\":300,\"n\":2}\n{\"t\":200,\"n\":3}\ndamaged\n{\"t\":400,\"n\":4}\n{\"t\":500,\"ph"},
      // a line without its time is kept; the newest run of lines at or after `since` ends at 200
      {150, "{\"t\":300,\"n\":2}\n{\"t\":200,\"n\":3}\ndamaged\n{\"t\":400,\"n\":4}\n{\"t\":500,\"ph"},
      {250, "damaged\n{\"t\":400,\"n\":4}\n{\"t\":500,\"ph"},
      {401, "{\"t\":500,\"ph"},
  };
  for (const Case& c : cases) {
    Result<std::string> tail = read_data_lines(data_, "review_log.jsonl", c.since);
    ASSERT_TRUE(tail.ok()) << tail.error();
    EXPECT_EQ(tail.value(), c.tail) << c.since;
  }
  put(log(), "{\"t\":1,\"p\":\"\xff\"}\n{\"t\":500}\n");  // not text in what is asked
  EXPECT_EQ(read_data_lines(data_, "review_log.jsonl", 0).error(), "read: stream did not contain valid UTF-8");
  EXPECT_EQ(read_data_lines(data_, "review_log.jsonl", 400).value(), "{\"t\":500}\n") << "the years before are not read";
  EXPECT_TRUE(read_data_lines(data_, "app_data.json", 0).error().starts_with("path: "));

  // Megabytes of lines: read back from the end a piece at a time, a line across two
  // pieces included, as far as asked.
  std::string many;
  for (int t = 1; t <= 60000; t++) many += "{\"t\":" + std::to_string(t) + ",\"deck\":\"a1\",\"phrase\":\"frase\"}\n";
  put(log(), many);
  for (const int since : {1, 2, 20000, 59999, 60001}) {
    const std::string expected = many.substr(many.find("{\"t\":" + std::to_string(std::min(since, 60000)) + ","));
    EXPECT_EQ(read_data_lines(data_, "review_log.jsonl", static_cast<std::uint64_t>(since)).value(),
              since > 60000 ? "" : expected) << since;
  }

  put(log(), "{\"t\":300,\"n\":1}\n{\"t\":17");  // cut short inside its time: no stop there
  EXPECT_EQ(read_data_lines(data_, "review_log.jsonl", 200).value(), "{\"t\":300,\"n\":1}\n{\"t\":17");
}

TEST(HistoryCommand, CheckedLikeTheOtherCommands) {
  test::TempStore home;
  const fs::path log = home.data_dir() / "review_log.jsonl";
  struct Case {
    ordered_json args;
    const char* error;  // nullptr: stored
  };
  const Case cases[] = {
      {{{"filename", "review_log.jsonl"}, {"line", kLine}}, nullptr},
      {{{"filename", "review_log.jsonl"}}, "invalid args `line` for command `append_data_line`: command append_data_line missing required key line"},
      {{{"filename", "review_log.jsonl"}, {"line", 7}}, "invalid args `line` for command `append_data_line`: expected a string, got the number 7"},
      {{{"filename", "review_log.jsonl"}, {"line", "{\"a\":\n1}"}}, "invalid args `line` for command `append_data_line`: the line must not hold a line break"},
      {{{"filename", "app_data.json"}, {"line", "{}"}}, "path: only review_log.jsonl takes lines"},
  };
  for (const Case& c : cases) {
    CommandResult result = home.call("append_data_line", c.args);
    if (c.error) {
      ASSERT_FALSE(result.ok()) << c.args.dump();
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(result.value().is_null());
    }
  }
  EXPECT_EQ(slurp(log), std::string(kLine) + "\n");
  // Its flush overlaps the answer's own store instead of holding the window's loop.
  EXPECT_TRUE(runs_off_main("append_data_line"));

  // Read back digested, from the time asked; what cannot be read says why.
  const std::string older = R"({"t":1000,"deck":"a1","phrase":"Olá","mode":"flash","right":false,"lvl":0})";
  put(log, older + "\n" + kLine + "\n");
  const struct {
    ordered_json args;
    const char* answer;
  } reads[] = {
      {{{"since", 0}}, R"({"keys":[["a1","flash","Olá"]],"rows":[1000,0,0,1773130502,0,1],"damaged":0})"},
      {{{"since", 1773130502}}, R"({"keys":[["a1","flash","Olá"]],"rows":[1773130502,0,1],"damaged":0})"},
      {{{"since", "x"}}, "invalid args `since` for command `read_review_log`: expected an unsigned 32-bit integer, got a string"},
  };
  for (const auto& read : reads) {
    CommandResult result = home.call("read_review_log", read.args);
    EXPECT_EQ(result.ok() ? result.value().get<std::string>() : result.error(), read.answer) << read.args.dump();
  }
  put(log, "{\"t\":5,\"p\":\"\xff\"}\n");
  EXPECT_EQ(home.call("read_review_log", {{"since", 0}}).error(), "read: stream did not contain valid UTF-8");
  fs::remove(log);
  EXPECT_EQ(home.call("read_review_log", {{"since", 0}}).error(), "read: No such file or directory (os error 2)");
  EXPECT_TRUE(runs_off_main("read_review_log"));
}

TEST_F(HistoryAppend, BackupsHoldTheHistoryAndARestoreBringsItBack) {
  Store store{data_};
  const auto morning = Clock::from_time_t(1773130502);  // 2026-03-10T08:15:02Z
  put(data_ / "app_data.json", "{}");
  auto first = store.back_up_now(morning);  // no answer yet: an empty history
  ASSERT_TRUE(first.ok()) << error_text(first.error());
  EXPECT_EQ(slurp(data_ / "backups" / *first.value() / "review_log.jsonl"), "");
  ASSERT_TRUE(fs::exists(data_ / "backups" / *first.value() / "review_log.jsonl"));

  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":1}").ok());
  auto second = store.back_up_now(morning + std::chrono::seconds(1));
  ASSERT_TRUE(second.ok()) << error_text(second.error());
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":2}").ok());

  ASSERT_TRUE(store.restore_backup(*second.value(), morning + std::chrono::seconds(2)).ok());
  EXPECT_EQ(slurp(log()), "{\"n\":1}\n");
  ASSERT_TRUE(store.restore_backup(*first.value(), morning + std::chrono::seconds(3)).ok());
  EXPECT_EQ(slurp(log()), "");

  // A backup from before the history was kept leaves the history as it is.
  ASSERT_TRUE(append_data_line(data_, "review_log.jsonl", "{\"n\":3}").ok());
  put(data_ / "backups" / "2026-03-01" / "app_data.json", "{\"old\":true}");
  ASSERT_TRUE(store.restore_backup("2026-03-01", morning + std::chrono::seconds(4)).ok());
  EXPECT_EQ(slurp(data_ / "app_data.json"), "{\"old\":true}");
  EXPECT_EQ(slurp(log()), "{\"n\":3}\n");
}

}  // namespace
}  // namespace falavo
