// Backups of the data files, made by a data store on a temporary folder:
// names, the daily rule, keeping seven, restore with its own backup first,
// names that would lead out of the data directory, and the page's commands
// through dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "backups.h"
#include "dispatcher.h"
#include "store.h"
#include "support/support.h"

// Every rename this test program makes is counted, and a child can be killed
// just before or just after the one it names: a restore cut short at each of
// its renames in turn.
namespace {
// Counts each call that reaches the rename below; a forked child counts in its own copy.
int g_renames = 0;
// The 1-based number of the rename at which this process is killed.
int g_kill_at = 0;  // 0: none
// Whether the kill comes after the real rename has taken effect rather than before it.
bool g_kill_after = false;
}  // namespace

// Defining rename here puts it in place of the C library's for calls in this program that reach
// it; the real one is looked up with dlsym(RTLD_NEXT) on first use.
extern "C" int rename(const char* from, const char* to) noexcept {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  const int n = ++g_renames;
  // SIGKILL cannot be caught or ignored, so the process ends at once with no destructor or handler
  // run, leaving the files as this rename left them.
  if (n == g_kill_at && !g_kill_after) ::raise(SIGKILL);
  const int result = real(from, to);
  if (n == g_kill_at && g_kill_after) ::raise(SIGKILL);
  return result;
}

namespace falavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::put;
using test::slurp;

// 2026-03-10T08:15:02Z
const Clock::time_point kMorning = Clock::from_time_t(1773130502);

// The learner's own phrases, as the page writes them.
constexpr char kOwnPhrases[] =
    R"([{"id":"p1","pt":"Queria um galão","translation":"A milky coffee","lang":"en","added":1773130000}])";

// Sorted so the result compares equal to the literal vectors below whatever order the directory
// yields; a missing folder gives an empty list.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class BackupsTest : public testing::Test {
 protected:

  fs::path backups() const { return data_ / "backups"; }
  void learner_files(const std::string& progress, const std::string& custom) {
    put(data_ / "app_data.json", progress);
    put(data_ / "user_custom.json", custom);
  }

  // Members start in declaration order: the temporary folder, then data_ inside it, then the store
  // on data_; data_ itself is not created, which the first daily test relies on.
  test::TempDir root;
  const fs::path root_ = root.path();
  const fs::path data_ = root_ / "com.falavo.desktop";
  Store store_{data_};
};

TEST(BackupNames, DayStampAndTheNamesThatCount) {
  // kMorning is 08:15:02 UTC: the day name is the date alone, and the stamp adds the time without
  // colons.
  EXPECT_EQ(backup_day(kMorning), "2026-03-10");
  EXPECT_EQ(backup_stamp(kMorning), "2026-03-10T081502Z");
  struct Case {
    const char* name;
    bool valid;
  };
  // Per these cases a stamp may take the suffix -2 but not -1 or -10, and a name with a slash, a
  // leading dot or extra characters is no backup name.
  const Case cases[] = {
      {"2026-03-10", true},          {"2026-03-10T081502Z", true}, {"2026-03-10T081502Z-2", true},
      {"2026-03-10T081502Z-10", false}, {"2026-03-10T081502Z-1", false}, {"2026-03-1", false},
      {"2026-03-10x", false},        {"2026-03-10T0815Z", false},  {"..", false},
      {"../2026-03-10", false},      {"2026/03/10", false},        {"", false},
      {".2026-03-10.tmp-1", false},  {"notes", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_backup_name(c.name), c.valid) << c.name;
}

TEST_F(BackupsTest, DailyBackupCopiesBothFilesOncePerUtcDay) {
  // A first start has nothing to keep and creates nothing.
  auto none = store_.back_up_daily(kMorning);
  ASSERT_TRUE(none.ok()) << error_text(none.error());
  EXPECT_FALSE(none.value());
  // With no learner files nothing is copied and the data folder is not even made.
  EXPECT_FALSE(fs::exists(data_));

  learner_files("{\"word_progress\":{\"olá\":{\"lvl\":3,\"next\":1}}}", "[\"obrigado\"]");
  put(data_ / "user_phrases.json", kOwnPhrases);
  auto first = store_.back_up_daily(kMorning);
  ASSERT_TRUE(first.ok()) << error_text(first.error());
  EXPECT_EQ(first.value(), "2026-03-10");
  EXPECT_EQ(slurp(backups() / "2026-03-10" / "app_data.json"), slurp(data_ / "app_data.json"));
  EXPECT_EQ(slurp(backups() / "2026-03-10" / "user_custom.json"), "[\"obrigado\"]");
  EXPECT_EQ(slurp(backups() / "2026-03-10" / "user_phrases.json"), kOwnPhrases);

  put(data_ / "app_data.json", "{}");
  // kMorning plus fifteen hours is 23:15:02, the same UTC day, so the day's backup already exists
  // and is not overwritten with "{}".
  auto later_that_day = store_.back_up_daily(kMorning + 15h);  // 23:15 UTC, the same day
  ASSERT_TRUE(later_that_day.ok());
  EXPECT_FALSE(later_that_day.value());
  EXPECT_NE(slurp(backups() / "2026-03-10" / "app_data.json"), "{}");

  auto next_day = store_.back_up_daily(kMorning + 16h);
  ASSERT_TRUE(next_day.ok());
  EXPECT_EQ(next_day.value(), "2026-03-11");
  EXPECT_EQ(entries(backups()), (std::vector<std::string>{"2026-03-10", "2026-03-11"}));
}

TEST_F(BackupsTest, AnyBackupOfTheDayCountsAndABackupNowIgnoresTheDay) {
  learner_files("{\"a\":1}", "[]");
  auto reset = store_.back_up_now(kMorning);
  ASSERT_TRUE(reset.ok()) << error_text(reset.error());
  EXPECT_EQ(reset.value(), "2026-03-10T081502Z");
  auto again = store_.back_up_now(kMorning);  // the same second
  ASSERT_TRUE(again.ok()) << error_text(again.error());
  // A second backup in the same second gets the -2 suffix instead of replacing the first.
  EXPECT_EQ(again.value(), "2026-03-10T081502Z-2");
  auto daily = store_.back_up_daily(kMorning + 1h);
  ASSERT_TRUE(daily.ok());
  // The stamped backup counts as the day's backup, so the daily one is skipped.
  EXPECT_FALSE(daily.value());
}

TEST_F(BackupsTest, KeepsTheNewestSevenAndLeavesOtherEntriesAlone) {
  learner_files("{}", "[]");
  // A folder and a file whose names are not backup names must survive the pruning.
  put(backups() / "notes" / "keep.txt", "mine");
  put(backups() / "2026-01-01.txt", "mine too");
  // Ten daily backups, 03-10 to 03-19; keeping seven leaves 03-13 onwards plus the two foreign
  // entries.
  for (int day = 0; day < 10; ++day) {
    auto made = store_.back_up_daily(kMorning + std::chrono::hours(24 * day));
    ASSERT_TRUE(made.ok()) << error_text(made.error());
  }
  EXPECT_EQ(entries(backups()),
            (std::vector<std::string>{"2026-01-01.txt", "2026-03-13", "2026-03-14", "2026-03-15", "2026-03-16",
                                      "2026-03-17", "2026-03-18", "2026-03-19", "notes"}));
  // Only backup-named entries are listed, newest first.
  auto listed = store_.list_backups();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), kBackupsKept);
  EXPECT_EQ(listed.value().front().name, "2026-03-19");
  EXPECT_EQ(listed.value().back().name, "2026-03-13");
  EXPECT_EQ(listed.value().front().size, 4u);  // "{}" and "[]"
}

TEST_F(BackupsTest, RestoreBacksUpTheCurrentFilesThenPutsTheBackupsInPlace) {
  // A backup without user_custom.json, so the restore must remove the current one.
  put(backups() / "2026-03-08" / "app_data.json", "{\"old\":true}");  // no custom list then
  learner_files("{\"now\":true}", "[\"saudade\"]");
  put(data_ / "user_phrases.json", kOwnPhrases);

  // The restore first saves the current files under the stamp of the given time, then makes the
  // data folder match the backup, deleting files the backup lacks.
  StoreStatus restored = store_.restore_backup("2026-03-08", kMorning);
  ASSERT_TRUE(restored.ok()) << error_text(restored.error());
  EXPECT_EQ(slurp(data_ / "app_data.json"), "{\"old\":true}");
  EXPECT_FALSE(fs::exists(data_ / "user_custom.json"));
  EXPECT_FALSE(fs::exists(data_ / "user_phrases.json"));
  EXPECT_EQ(slurp(backups() / "2026-03-10T081502Z" / "app_data.json"), "{\"now\":true}");
  EXPECT_EQ(slurp(backups() / "2026-03-10T081502Z" / "user_custom.json"), "[\"saudade\"]");

  // ...so the restore itself can be undone.
  ASSERT_TRUE(store_.restore_backup("2026-03-10T081502Z", kMorning + 1s).ok());
  EXPECT_EQ(slurp(data_ / "app_data.json"), "{\"now\":true}");
  EXPECT_EQ(slurp(data_ / "user_custom.json"), "[\"saudade\"]");
  EXPECT_EQ(slurp(data_ / "user_phrases.json"), kOwnPhrases);
}

// A restore killed just before or just after any of its renames: the next
// start (finish_restore) finds the files either all as they were or all as
// the backup holds them, never some of each, and nothing of the restore left.
TEST_F(BackupsTest, ARestoreKilledAtAnyRenameIsAllOrNothingAtTheNextStart) {
  // The four files before the restore and the three the backup holds; user_custom.json must be
  // gone after a complete restore.
  const std::vector<std::pair<std::string, std::string>> before = {
      {"app_data.json", R"({"now":true})"}, {"user_custom.json", R"(["saudade"])"},
      {"user_phrases.json", kOwnPhrases}, {"review_log.jsonl", "{\"t\":2}\n"}};
  const std::vector<std::pair<std::string, std::string>> after = {
      {"app_data.json", R"({"old":true})"}, {"user_phrases.json", "[]"}, {"review_log.jsonl", "{\"t\":1}\n"}};
  // The backup is the newest, so the backups each restore makes first never prune it.
  for (const auto& [name, bytes] : after) put(backups() / "2030-01-01" / name, bytes);
  // Reads the four names in a fixed order, skipping missing files, so the result compares directly
  // with `before` and `after`, which use that order.
  const auto files_now = [this] {
    std::vector<std::pair<std::string, std::string>> found;
    for (const char* name : {"app_data.json", "user_custom.json", "user_phrases.json", "review_log.jsonl"}) {
      if (fs::exists(data_ / name)) found.emplace_back(name, slurp(data_ / name));
    }
    return found;
  };
  // A restore in a child, killed at rename `kill_at` (0: none); the renames it made.
  const auto restore_in_child = [this](int round, int kill_at, bool kill_after) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    // The kill must end only the restore, so it runs in a forked child, which sets its own copies
    // of the counters.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      Store store(data_);
      g_renames = 0;
      g_kill_at = kill_at;
      g_kill_after = kill_after;
      const bool done = store.restore_backup("2030-01-01", kMorning + std::chrono::seconds(round)).ok();
      const int renames = done ? g_renames : -1;
      if (::write(report[1], &renames, sizeof renames) < 0) ::_exit(2);
      ::_exit(0);
    }
    ::close(report[1]);
    int renames = 0;
    // A child killed before its write leaves a short read, so told is false.
    const bool told = ::read(report[0], &renames, sizeof renames) == sizeof renames;
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return told ? renames : (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : -1);
  };
  // Puts the data folder back to `before`, removing everything but backups/, including any
  // leftovers of a killed restore or of finish_restore.
  const auto start_over = [&] {
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename() != "backups") fs::remove_all(entry.path());
    }
    for (const auto& [name, bytes] : before) put(data_ / name, bytes);
  };

  start_over();
  // An uncut restore first, to learn how many renames a restore makes and to check its result.
  const int renames = restore_in_child(0, 0, false);
  ASSERT_GT(renames, 0) << "the whole restore failed";
  ASSERT_EQ(files_now(), after);
  int kills = 0, as_before = 0, as_after = 0;
  // Each rename is cut twice, before and after it takes effect, giving twice as many rounds as
  // renames.
  for (int at = 1; at <= renames; ++at) {
    for (const bool kill_after : {false, true}) {
      SCOPED_TRACE("killed " + std::string(kill_after ? "after" : "before") + " rename " + std::to_string(at));
      start_over();
      ASSERT_EQ(restore_in_child(at, at, kill_after), 0) << "the child was not killed there";
      ++kills;
      // A fresh store on the same folder stands for the next start of the program.
      Store next_start(data_);
      StoreStatus finished = next_start.finish_restore();
      ASSERT_TRUE(finished) << error_text(finished.error());
      const auto found = files_now();
      // Whole lists are compared, so a file too many or too few also counts as mixed.
      ASSERT_TRUE(found == before || found == after) << "mixed files";
      (found == before ? as_before : as_after)++;
      for (const auto& entry : fs::directory_iterator(data_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".restore")) << entry.path();
      }
    }
  }
  // Each outcome must occur at least once across the kill points.
  EXPECT_GT(as_before, 0);
  EXPECT_GT(as_after, 0);
  std::printf("%d kills at the %d renames of a restore: %d as before, %d restored, none mixed\n", kills, renames,
              as_before, as_after);
}

TEST_F(BackupsTest, RestoreReachesNothingOutsideTheBackups) {
  learner_files("{\"now\":true}", "[]");
  put(root_ / "outside" / "app_data.json", "{\"planted\":true}");
  fs::create_directories(backups());
  // A backup name that is a link to a folder outside the backups.
  fs::create_directory_symlink(root_ / "outside", backups() / "2026-03-01");
  // put makes the 2026-03-02 folder through a file, which is then removed, so the folder holds
  // only a link to the planted file.
  put(backups() / "2026-03-02" / "user_custom.json", "x");
  fs::remove(backups() / "2026-03-02" / "user_custom.json");
  fs::create_symlink(root_ / "outside" / "app_data.json", backups() / "2026-03-02" / "app_data.json");
  put(data_ / "2026-03-03" / "app_data.json", "{\"beside\":true}");  // beside backups/, not in it

  struct Case {
    const char* name;
    const char* error_prefix;
  };
  // Names that are not backup names are refused with "path: "; well-formed ones give "restore: no
  // backup named" when missing, a link, or outside backups/, and a backup whose file is a link
  // fails on that file.
  const Case cases[] = {
      {"", "path: "},           {"..", "path: "},        {"../outside", "path: "},
      {"/tmp", "path: "},       {"backups", "path: "},   {"2026-03-10/../../outside", "path: "},
      {"app_data.json", "path: "}, {"2026-03-09", "restore: no backup named"},
      {"2026-03-01", "restore: no backup named"},  // a link to a directory elsewhere
      {"2026-03-02", "restore: app_data.json is not a regular file"},
      {"2026-03-03", "restore: no backup named"},
  };
  for (const Case& c : cases) {
    StoreStatus refused = store_.restore_backup(c.name, kMorning);
    ASSERT_FALSE(refused.ok()) << c.name;
    const std::string text = error_text(refused.error());
    EXPECT_EQ(text.rfind(c.error_prefix, 0), 0u) << c.name << ": " << text;
  }
  EXPECT_EQ(slurp(data_ / "app_data.json"), "{\"now\":true}");
  // Nothing was restored and no safety backup was made, so backups/ still holds only the two
  // planted entries.
  EXPECT_EQ(entries(backups()), (std::vector<std::string>{"2026-03-01", "2026-03-02"}));
}

// A backups folder that is a link (or a file) is never followed: the backup goes
// into a new folder of its own, and nothing where the link led is written,
// pruned, listed or restored.
TEST_F(BackupsTest, ABackupsFolderThatIsALinkIsSetAsideNotFollowed) {
  learner_files("{\"v\":1}", "[\"a\"]");
  const fs::path elsewhere = root_ / "elsewhere";
  // Nine dated folders, more than the seven kept, so pruning through the link would remove some.
  for (int day = 1; day <= 9; ++day) put(elsewhere / ("2026-02-0" + std::to_string(day)) / "app_data.json", "{}");
  fs::create_directory_symlink(elsewhere, backups());

  EXPECT_TRUE(store_.list_backups().value().empty());
  EXPECT_EQ(error_text(store_.restore_backup("2026-02-09", kMorning).error()), "restore: no backup named 2026-02-09");
  Stored<std::optional<std::string>> made = store_.back_up_daily(kMorning);
  ASSERT_TRUE(made) << error_text(made.error());
  EXPECT_EQ(made.value(), "2026-03-10");

  EXPECT_EQ(entries(elsewhere).size(), 9u) << "nothing pruned where the link led";
  EXPECT_FALSE(fs::exists(elsewhere / "2026-03-10"));
  EXPECT_FALSE(fs::is_symlink(backups()));
  EXPECT_EQ(entries(backups()), (std::vector<std::string>{"2026-03-10"}));
  EXPECT_EQ(slurp(backups() / "2026-03-10" / "app_data.json"), "{\"v\":1}");
  std::vector<std::string> aside = entries(data_);
  // The link was moved aside within the data folder under a name starting backups.unreadable-.
  EXPECT_EQ(std::count_if(aside.begin(), aside.end(), [](const std::string& n) { return n.starts_with("backups.unreadable-"); }), 1);
  ASSERT_EQ(store_.list_backups().value().size(), 1u);
}

TEST(Backups, PageCommandsWorkOnTheStoresDataDirectory) {
  test::TempStore store;
  const fs::path data = store.data_dir();

  CommandResult empty = store.call("list_backups", json::object());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value(), json::array());
  // With no learner files create_backup makes nothing and answers null.
  CommandResult nothing = store.call("create_backup", json::object());
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing.value().is_null());

  put(data / "app_data.json", "{\"v\":1}");
  CommandResult made = store.call("create_backup", json::object());
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made.value().is_string());
  const std::string name = made.value().get<std::string>();
  // Taken after the backup was made; the listed "made" time, in epoch seconds, must lie within
  // five seconds of it.
  const std::int64_t before = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  CommandResult listed = store.call("list_backups", json::object());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), 1u);
  const std::int64_t made_at = listed.value()[0].value("made", std::int64_t{0});
  EXPECT_LE(std::abs(made_at - before), 5) << "the copy's time, in seconds since the epoch";
  // The time varies, so it is dropped before the exact compare; size 7 is the byte count of
  // {"v":1}.
  listed.value()[0].erase("made");
  EXPECT_EQ(listed.value(), json::parse("[{\"name\":\"" + name + "\",\"size\":7}]"));

  put(data / "app_data.json", "{\"v\":2}");
  CommandResult restored = store.call("restore_backup", json{{"name", name}});
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(slurp(data / "app_data.json"), "{\"v\":1}");

  CommandResult missing = store.call("restore_backup", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `name` for command `restore_backup`: command restore_backup missing required key name");
  CommandResult escape = store.call("restore_backup", json{{"name", "../../../.."}});
  ASSERT_FALSE(escape.ok());
  EXPECT_EQ(escape.error().rfind("path: ", 0), 0u);
}

}  // namespace
}  // namespace falavo
