// change_data_file and its journal on a data store in a temporary folder: the changes' rules, the
// durable append, the fold (order kept, a cut-short line, an unusable file set
// aside, folding twice), and how reads, writes and backups meet a journal.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "files.h"
#include "history.h"
#include "journal.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::put;
using test::slurp;

// The history's text without the numbers the host gives answers' lines, as
// the page wrote them.
std::string unnumbered(std::string text) {
  return std::regex_replace(text, std::regex(R"(,?\\?"seq\\?":\d+)"), "");
}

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
       R"({"b":1,"a":{"y":1,"x":2},"c":{"d":[3]}})", false},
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
    auto parsed = parse_changes(OrderedJson::parse(c.changes));
    if (!c.after) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    std::optional<OrderedJson> file = parse_page_json(c.start);
    ASSERT_TRUE(file);
    EXPECT_EQ(apply_changes(*file, parsed.value()), c.replaced);
    EXPECT_EQ(page_json_text(*file), c.after);
  }
  EXPECT_EQ(parse_changes(OrderedJson::parse(R"([{"path":["a"]},{"path":"a"}])")).error(),
            "change 2: `path` must be an array of 1 to 32 strings");
}

class JournalTest : public testing::Test {
 protected:
  test::TempStore data_;
  const fs::path dir_ = data_.data_dir();
  const fs::path file_ = dir_ / "app_data.json";
  const fs::path journal_ = dir_ / "app_data.json.journal";

  CommandResult change(const std::string& changes) {
    return data_.call("change_data_file", json{{"filename", "app_data.json"}, {"changes", json::parse(changes)}});
  }
  CommandResult read() { return data_.call("read_data_file", json{{"filename", "app_data.json"}}); }
  CommandResult write(const std::string& contents, bool unchanged = false) {
    return data_.call("write_data_file",
                      json{{"filename", "app_data.json"}, {"contents", contents}, {"unchanged", unchanged}});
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
  const std::string folded = R"({"keep":[1],"word_progress":{"x":{"lvl":2,"next":5},"a":{"lvl":2,"next":90}},"s":{"h":["a"]}})";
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
  auto made = data_.call("create_backup", json::object());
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
      // only a file whose value is an object takes changes
      {json{{"filename", "user_custom.json"}, {"changes", json::array()}}, "path: only app_data.json takes changes"},
      {json{{"filename", "app_data.json.journal"}, {"changes", json::array()}}, "path: only app_data.json takes changes"},
      {json{{"filename", "backups"}, {"changes", json::array()}}, "path: only app_data.json takes changes"},
      {json{{"filename", "webview"}, {"changes", json::array()}}, "path: only app_data.json takes changes"},
      // a call stores at most a mebibyte
      {json{{"filename", "app_data.json"},
            {"changes", json::array({json{{"path", {"big"}}, {"value", std::string(kMaxChangesBytes, 'x')}}})}},
       "invalid args `changes` for command `change_data_file`: the changes take 1048605 bytes, more than the 1048576 "
       "one call may store"},
  };
  for (const auto& [args, error] : cases) {
    auto result = data_.call("change_data_file", args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
  EXPECT_FALSE(fs::exists(dir_));
}

// Whatever a crash, a sync tool or a script leaves at the journal's name, the
// file is read and later answers are stored: nothing is followed out of the
// data directory, nothing blocks, and what cannot be used is kept aside.
TEST_F(JournalTest, AJournalThatIsNoPlainFileIsSetAsideAndNeverStopsTheRead) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& journal, const fs::path& outside);
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& j, const fs::path&) { fs::create_directory(j); }},
      {"a link loop", [](const fs::path& j, const fs::path&) { fs::create_symlink(j.filename(), j); }},
      {"a pipe", [](const fs::path& j, const fs::path&) { ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0); }},
      {"a dangling link out of the folder", [](const fs::path& j, const fs::path& o) { fs::create_symlink(o / "j", j); }},
      {"a link to a journal elsewhere", [](const fs::path& j, const fs::path& o) {
         put(o / "j", R"([{"path":["word_progress","planted"],"value":1}])" "\n");
         fs::create_symlink(o / "j", j);
       }},
  };
  const test::TempDir outside;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::remove_all(outside.path() / "j");
    ASSERT_TRUE(write(R"({"word_progress":{"kept":{"lvl":3,"next":9}}})"));
    c.make(journal_, outside.path());
    // In a child with an alarm: a read that waits on a pipe fails here instead of hanging.
    const std::string got = test::run_in_child([this] {
      ::alarm(10);
      CommandResult first = read();
      CommandResult answer = change(R"([{"path":["word_progress","new"],"value":{"lvl":1,"next":2}}])");
      CommandResult second = read();
      return json{{"first", first ? first.value() : json(first.error())},
                  {"answer", answer ? json(nullptr) : json(answer.error())},
                  {"second", second ? second.value() : json(second.error())}}
          .dump();
    });
    ASSERT_FALSE(got.empty()) << "the child died";
    const json result = json::parse(got);
    EXPECT_EQ(result["first"], R"({"word_progress":{"kept":{"lvl":3,"next":9}}})");
    EXPECT_EQ(result["answer"], nullptr);
    EXPECT_EQ(result["second"], R"({"word_progress":{"kept":{"lvl":3,"next":9},"new":{"lvl":1,"next":2}}})");
    EXPECT_EQ(set_aside(), 1u) << "the journal is kept aside";
    EXPECT_FALSE(fs::exists(outside.path() / "j") && slurp(outside.path() / "j").find("new") != std::string::npos);
    if (std::string(c.name) == "a link to a journal elsewhere") {
      EXPECT_EQ(slurp(outside.path() / "j"), R"([{"path":["word_progress","planted"],"value":1}])" "\n");
    } else {
      EXPECT_FALSE(fs::exists(outside.path() / "j")) << "nothing is created out of the folder";
    }
  }
}

TEST_F(JournalTest, LinesNestedWithoutEndAndGarbageAreKeptAsideNotFollowed) {
  ASSERT_TRUE(write(R"({"a":1})"));
  // Nested far deeper than any stack: refused before it is parsed, kept aside.
  const std::string deep = R"([{"path":["d"],"value":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  put(journal_, deep + "\n" + R"([{"path":["b"],"value":2}])" "\n");
  EXPECT_EQ(read().value(), json(R"({"a":1,"b":2})"));
  EXPECT_EQ(set_aside(), 1u);
  // A journal of garbage without a final line end is kept too, not dropped.
  put(journal_, "garbage without a line end");
  EXPECT_EQ(read().value(), json(R"({"a":1,"b":2})"));
  EXPECT_EQ(set_aside(), 2u);
  EXPECT_FALSE(fs::exists(journal_));
}

// What an edit from outside can leave: a whole line that lost only its line
// end is kept aside with the journal before it is dropped; a file nested deeper
// than the parser goes is set aside like any unusable file, the answers waiting
// in the journal folded into a fresh one, and the page told once.
TEST_F(JournalTest, AWholeLineWithoutItsLineEndAndAFileNestedTooDeepAreKeptAside) {
  ASSERT_TRUE(write(R"({"a":1})"));
  put(journal_, R"([{"path":["b"],"value":2}])");
  EXPECT_EQ(read().value(), json(R"({"a":1})"));
  EXPECT_EQ(set_aside(), 1u) << "the journal is kept aside before its line is dropped";
  EXPECT_FALSE(fs::exists(journal_));

  const std::string deep = R"({"word_progress":)" + std::string(600, '[') + std::string(600, ']') + "}";
  put(file_, deep);
  ASSERT_TRUE(change(R"([{"path":["word_progress","w"],"value":{"lvl":1,"next":60}}])"));
  CommandResult folded = read();
  ASSERT_TRUE(folded) << folded.error();
  EXPECT_EQ(folded.value(), json(R"({"word_progress":{"w":{"lvl":1,"next":60}}})"));
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(set_aside(), 2u);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with("app_data.json.unreadable-")) {
      EXPECT_EQ(slurp(entry.path()), deep);
    }
  }
  EXPECT_EQ(data_.call("take_set_aside_files", json::object()).value(), json::array({"app_data.json"}));
  EXPECT_EQ(data_.call("take_set_aside_files", json::object()).value(), json::array()) << "told once";
  // Backups go on: the next answers land in the fresh file.
  ASSERT_TRUE(change(R"([{"path":["word_progress","v"],"value":{"lvl":2,"next":90}}])"));
  CommandResult made = data_.call("create_backup", json::object());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(slurp(dir_ / "backups" / made.value().get<std::string>() / "app_data.json"),
            R"({"word_progress":{"w":{"lvl":1,"next":60},"v":{"lvl":2,"next":90}}})");
}

// A data file that is a link (to a file outside the data directory, say) is
// never read through, folded into or copied into a backup: the link itself is
// set aside, the file it leads to left as it is, and the page told once.
TEST_F(JournalTest, ALinkAtADataFilesNameIsSetAsideNeverFollowed) {
  const test::TempDir outside;
  const fs::path secret = outside.path() / "secret.json";
  const std::string planted = R"({"word_progress":{"outside":{"lvl":5,"next":1}}})";
  put(secret, planted);
  put(dir_ / "user_custom.json", R"(["Olá"])");
  for (const char* name : {"app_data.json", "user_phrases.json", "review_log.jsonl"}) fs::create_symlink(secret, dir_ / name);

  CommandResult made = data_.call("create_backup", json::object());
  ASSERT_TRUE(made) << made.error();
  const fs::path backup = dir_ / "backups" / made.value().get<std::string>();
  EXPECT_EQ(test::tree(backup), (std::vector<std::string>{"review_log.jsonl", "user_custom.json"}));
  EXPECT_EQ(slurp(backup / "review_log.jsonl"), "");
  EXPECT_EQ(set_aside(), 3u);
  EXPECT_EQ(data_.call("take_set_aside_files", json::object()).value(),
            json::array({"app_data.json", "user_phrases.json", "review_log.jsonl"}));

  // Read, folded into, read as history: a link there is set aside each time.
  fs::create_symlink(secret, file_);
  EXPECT_EQ(read().error(), "read: No such file or directory (os error 2)");
  fs::create_symlink(secret, file_);
  ASSERT_TRUE(change(R"([{"path":["word_progress","w"],"value":{"lvl":1,"next":60}}])"));
  EXPECT_EQ(read().value(), json(R"({"word_progress":{"w":{"lvl":1,"next":60}}})"));
  fs::remove(dir_ / "review_log.jsonl");
  fs::create_symlink(secret, dir_ / "review_log.jsonl");
  EXPECT_EQ(data_.call("read_review_log", json{{"since", 0}}).error(), "read: No such file or directory (os error 2)");
  EXPECT_EQ(set_aside(), 6u);
  EXPECT_FALSE(fs::is_symlink(file_));
  EXPECT_EQ(slurp(secret), planted) << "the file outside is left as it was";
}

// A fold that cannot write the file is told to the learner once, through the
// next answer; and a journal is not let grow past what a fold could take.
TEST_F(JournalTest, AFoldThatFailsIsToldOnceAndTheJournalIsBounded) {
  ASSERT_TRUE(write(R"({"big":")" + std::string(200000, 'x') + R"("})"));
  const std::string got = test::run_in_child([this] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};  // the journal's lines fit, the folded file does not
    ::setrlimit(RLIMIT_FSIZE, &limit);
    json out = json::array();
    for (int i = 0; i < 4; ++i) {
      if (i == 1) static_cast<void>(read());  // a fold, which fails
      CommandResult answer = change(R"([{"path":["a)" + std::to_string(i) + R"("],"value":1}])");
      out.push_back(answer ? json(nullptr) : json(answer.error()));
    }
    return out.dump();
  });
  EXPECT_EQ(got, json::array({nullptr, "write: the changes could not be saved into the file: File too large (os error 27)",
                              nullptr, nullptr})
                     .dump());
  // What was acknowledged is folded once the file can take it.
  EXPECT_EQ(json::parse(read().value().get<std::string>()).size(), 4u);

  ASSERT_EQ(::truncate(file_.c_str(), 0), 0);
  put(journal_, "");
  ASSERT_EQ(::truncate(journal_.c_str(), static_cast<off_t>(kMaxJournalBytes) - 10), 0);
  EXPECT_EQ(change(R"([{"path":["late"],"value":1}])").error(),
            "write: too many changes are waiting to be saved into the file");
}

TEST_F(JournalTest, ABurstOfAnswersIsFoldedWithoutWaitingForThePause) {
  ASSERT_TRUE(write("{}"));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(change(R"([{"path":["a)" + std::to_string(i) + R"("],"value":1}])"));
  const auto burst = std::chrono::steady_clock::now() - start;
  // The thread folds once the changes pause for two seconds, or at once when 64 calls wait.
  if (burst > std::chrono::milliseconds(1200)) GTEST_SKIP() << "the burst took too long to tell the two apart";
  while (fs::exists(journal_) && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1700)) {
    usleep(10'000);
  }
  EXPECT_FALSE(fs::exists(journal_)) << "not folded within 1.7 s of the first of 64 answers";
}

// The folder folds on the pause and the number of calls it was made with (the
// test program's --fold-quiet and --fold-calls): with an hour's pause, the
// third of three calls folds; with no pause, the first.
TEST(FolderTiming, FoldsOnTheCallsAndThePauseItWasMadeWith) {
  struct Case {
    const char* name;
    FoldTiming timing;
    int calls;
  };
  const Case cases[] = {
      {"three calls, an hour's pause", {std::chrono::hours(1), 3}, 3},
      {"no pause, many calls", {std::chrono::milliseconds(0), 1000}, 1},
  };
  for (const Case& c : cases) {
    std::mutex mutex;
    std::condition_variable folded_cv;
    std::vector<fs::path> folded;
    Folder folder(
        [&](const fs::path& file) {
          const std::lock_guard<std::mutex> lock(mutex);
          folded.push_back(file);
          folded_cv.notify_all();
        },
        c.timing);
    for (int i = 0; i < c.calls; ++i) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(folded.empty()) << c.name << ": folded before call " << i + 1;
      }
      folder.schedule("app_data.json");
    }
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(folded_cv.wait_for(lock, std::chrono::seconds(60), [&] { return !folded.empty(); })) << c.name;
    EXPECT_EQ(folded, std::vector<fs::path>{"app_data.json"}) << c.name;
    lock.unlock();
  }
}


// An answer's line of the review history rides in its change_data_file call.
class AnswerLineTest : public JournalTest {
 protected:
  const fs::path log_ = dir_ / "review_log.jsonl";

  static std::string review(int n) { return R"({"t":17731305)" + std::to_string(10 + n) + R"(,"deck":"a1","n":)" + std::to_string(n) + "}"; }
  CommandResult answer(int n, const json& line) {
    return data_.call("change_data_file",
                      json{{"filename", "app_data.json"},
                           {"changes", json::array({json{{"path", {"word_progress", "w" + std::to_string(n)}}, {"value", n}}})},
                           {"line", line}});
  }
  CommandResult answer(int n) { return answer(n, json{{"filename", "review_log.jsonl"}, {"text", review(n)}}); }
  static std::string lines(std::initializer_list<int> ns) {
    std::string out;
    for (int n : ns) out += review(n) + "\n";
    return out;
  }
};

TEST_F(AnswerLineTest, ALineIsCheckedWithItsChangesAndABadOneRefusesTheCall) {
  const std::string invalid = "invalid args `line` for command `change_data_file`: ";
  const std::pair<json, std::string> cases[] = {
      {json{{"filename", "app_data.json"}, {"text", "{}"}}, "path: only review_log.jsonl takes lines"},
      {json{{"filename", "../review_log.jsonl"}, {"text", "{}"}}, "path: file name must not contain a directory part"},
      {json{{"filename", "review_log.jsonl.journal"}, {"text", "{}"}}, "path: only review_log.jsonl takes lines"},
      {json{{"filename", "review_log.jsonl"}, {"text", "{\"a\":\n1}"}}, invalid + "the line must not hold a line break"},
      {json{{"filename", "review_log.jsonl"}, {"text", "[1]"}}, invalid + "the line must be one JSON object"},
      {json{{"filename", "review_log.jsonl"}, {"text", "{\"a\":\"" + std::string(kMaxDataLineBytes, 'x') + "\"}"}},
       invalid + "the line takes 4104 bytes, more than 4096"},
      {json{{"filename", "review_log.jsonl"}}, invalid + "expected an object with the strings `filename` and `text`"},
      {json{{"filename", "review_log.jsonl"}, {"text", 7}}, invalid + "expected an object with the strings `filename` and `text`"},
      {json("{}"), invalid + "expected an object with the strings `filename` and `text`"},
  };
  for (const auto& [line, error] : cases) {
    CommandResult result = answer(1, line);
    ASSERT_FALSE(result) << line.dump();
    EXPECT_EQ(result.error(), error);
  }
  EXPECT_FALSE(fs::exists(dir_)) << "a refused call writes nothing";

  // Taken: one journal line holds both, on the device when the call returns.
  ASSERT_TRUE(answer(1));
  EXPECT_EQ(unnumbered(slurp(journal_)), R"({"changes":[{"path":["word_progress","w1"],"value":1}],"append":"review_log.jsonl",)"
                             R"("line":"{\"t\":1773130511,\"deck\":\"a1\",\"n\":1}"})" "\n");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(AnswerLineTest, TheFoldMovesTheLinesInOrderOnceEvenWhenRepeatedAfterACrash) {
  ASSERT_TRUE(write("{}"));
  put(log_, "{\"old\":1}\n{\"cut");  // a crash in the middle of an earlier append
  ASSERT_TRUE(answer(1));
  ASSERT_TRUE(change(R"([{"path":["plain"],"value":true}])"));  // a call without a line
  ASSERT_TRUE(answer(2));
  ASSERT_TRUE(answer(3));
  const std::string journal = slurp(journal_);
  const std::string folded = R"({"word_progress":{"w1":1,"w2":2,"w3":3},"plain":true})";
  EXPECT_EQ(read().value(), json(folded));
  EXPECT_EQ(unnumbered(slurp(log_)), "{\"old\":1}\n{\"cut\n" + lines({1, 2, 3}));
  EXPECT_FALSE(fs::exists(journal_));

  // A crash after the lines went out but before the journal's removal: the
  // journal is there again at the next start, which adds an answer to it.
  put(journal_, journal);
  ASSERT_TRUE(answer(4));
  const std::string longer = slurp(journal_);
  EXPECT_EQ(read().value(), json(R"({"word_progress":{"w1":1,"w2":2,"w3":3,"w4":4},"plain":true})"));
  EXPECT_EQ(unnumbered(slurp(log_)), "{\"old\":1}\n{\"cut\n" + lines({1, 2, 3, 4}));
  // And that crash once more: nothing new.
  put(journal_, longer);
  ASSERT_TRUE(read());
  EXPECT_EQ(unnumbered(slurp(log_)), "{\"old\":1}\n{\"cut\n" + lines({1, 2, 3, 4}));

  // A call cut short by a crash in its append: neither its changes nor its line, nothing kept aside.
  put(journal_, R"({"changes":[{"path":["word_progress","w9"],"value":9}],"append":"review_log.jsonl","line":"{\"t)");
  EXPECT_EQ(read().value(), json(R"({"word_progress":{"w1":1,"w2":2,"w3":3,"w4":4},"plain":true})"));
  EXPECT_EQ(unnumbered(slurp(log_)), "{\"old\":1}\n{\"cut\n" + lines({1, 2, 3, 4}));
  EXPECT_EQ(set_aside(), 0u);
  // A damaged line beside good changes: the changes count, the journal is kept aside.
  put(journal_, R"({"changes":[{"path":["x"],"value":1}],"append":"app_data.json","line":"{}"})" "\n");
  EXPECT_EQ(json::parse(read().value().get<std::string>())["x"], 1);
  EXPECT_EQ(set_aside(), 1u);
  EXPECT_EQ(unnumbered(slurp(log_)), "{\"old\":1}\n{\"cut\n" + lines({1, 2, 3, 4}));
}

// The history costs the learner no answer: whatever stops its lines, the
// progress is folded.
TEST_F(AnswerLineTest, AHistoryThatCannotBeWrittenDoesNotStopTheFold) {
  ASSERT_TRUE(write("{}"));
  // A folder at its name is set aside and a new history started.
  fs::create_directories(log_ / "inside");
  ASSERT_TRUE(answer(1));
  EXPECT_EQ(read().value(), json(R"({"word_progress":{"w1":1}})"));
  EXPECT_EQ(unnumbered(slurp(log_)), lines({1}));
  EXPECT_EQ(data_.store().waiting_data_lines(), 0u);

  // A history that cannot grow (here a file-size limit, as a full disk): the
  // progress is folded, the lines wait in the journal, the statistics are
  // told why once, and nothing is appended after them meanwhile.
  put(log_, std::string(99999, 'x') + "\n");
  const std::string got = test::run_in_child([this] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CommandResult second = answer(2);
    CommandResult third = answer(3);
    CommandResult folded = read();
    const auto unwritable = [this] {
      CommandResult digest = data_.call("read_review_log", json{{"since", 0}});
      if (!digest) return json(digest.error());
      return json::parse(digest.value().get<std::string>()).value("unwritable", json());
    };
    const json told = unwritable();
    const json told_again = unwritable();
    CommandResult undo =
        data_.call("append_data_line", json{{"filename", "review_log.jsonl"}, {"line", R"({"t":1,"undo":true})"}});
    return json{{"answers", second && third},
                {"file", folded ? folded.value() : json(folded.error())},
                {"waiting", data_.store().waiting_data_lines()},
                {"journal", unnumbered(slurp(journal_))},
                {"told", told},
                {"told_again", told_again},
                {"undo", undo ? json(nullptr) : json(undo.error())}}
        .dump();
  });
  const std::string kept = R"({"changes":[],"append":"review_log.jsonl","line":")";
  const json expected = {
      {"answers", true},
      {"file", R"({"word_progress":{"w1":1,"w2":2,"w3":3}})"},
      {"waiting", 2},
      {"journal", kept + json(review(2)).dump().substr(1) + "}\n" + kept + json(review(3)).dump().substr(1) + "}\n"},
      {"told", "File too large (os error 27)"},
      {"told_again", nullptr},
      {"undo", "write: the history cannot be written: File too large (os error 27)"}};
  EXPECT_EQ(json::parse(got), expected);
  EXPECT_EQ(fs::file_size(log_), 100000u) << "the failed append was cut back";
  // Once the history can grow again, the next fold adds the lines, in order.
  ASSERT_TRUE(read());
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(unnumbered(slurp(log_)), std::string(99999, 'x') + "\n" + lines({2, 3}));
}

// Two answers alike in every field (the same phrase, result and level within
// one second) with a fold between them stay two lines of the history: each
// line carries its own number, which the page's reading ignores.
TEST_F(AnswerLineTest, TwoAnswersAlikeInEveryFieldStayTwoLines) {
  ASSERT_TRUE(write("{}"));
  ASSERT_TRUE(answer(1));
  ASSERT_TRUE(read());
  ASSERT_TRUE(answer(1));
  ASSERT_TRUE(read());
  const std::string log = slurp(log_);
  EXPECT_EQ(unnumbered(log), lines({1, 1}));
  const std::size_t first_end = log.find('\n') + 1;
  EXPECT_NE(log.substr(0, first_end), log.substr(first_end)) << log;
}

// Whoever reads or appends the history, or replaces or copies it, finds the
// lines still waiting in the journal there first.
TEST_F(AnswerLineTest, EveryUseOfTheHistoryFoldsTheWaitingLinesFirst) {
  const std::string undo = R"({"t":1773130600,"undo":true})";
  struct Case {
    const char* command;
    json args;
    std::string log_after;  // after the command and a later fold
  };
  const Case cases[] = {
      {"append_data_line", json{{"filename", "review_log.jsonl"}, {"line", undo}}, lines({1, 2}) + undo + "\n"},
      {"read_review_log", json{{"since", 0}}, lines({1, 2})},
      {"read_data_file", json{{"filename", "review_log.jsonl"}}, lines({1, 2})},
      {"create_backup", json::object(), lines({1, 2})},
      // the full reset empties the history: a later fold brings nothing back
      {"write_data_file", json{{"filename", "review_log.jsonl"}, {"contents", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(dir_);
    ASSERT_TRUE(write("{}"));
    ASSERT_TRUE(answer(1));
    ASSERT_TRUE(answer(2));
    CommandResult result = data_.call(c.command, c.args);
    ASSERT_TRUE(result) << result.error();
    if (std::string(c.command) == "read_data_file") {
      EXPECT_EQ(unnumbered(result.value().get<std::string>()), lines({1, 2}));
    }
    if (std::string(c.command) == "read_review_log") {  // both lines read, digested: no answer the page counts
      EXPECT_EQ(result.value(), R"({"keys":[],"rows":[],"damaged":2})");
    }
    if (std::string(c.command) == "create_backup") {
      EXPECT_EQ(unnumbered(slurp(dir_ / "backups" / result.value().get<std::string>() / "review_log.jsonl")), lines({1, 2}));
    }
    EXPECT_FALSE(fs::exists(journal_));
    ASSERT_TRUE(read());
    EXPECT_EQ(unnumbered(slurp(log_)), c.log_after);
  }
}
}  // namespace
}  // namespace falavo
