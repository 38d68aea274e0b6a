// read_data_file / write_data_file on a data store in a temporary folder:
// where files go, the file-name rule, the error texts, permissions and the
// standard-error line; and where the program finds its data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dispatcher.h"
#include "files.h"
#include "platform/system.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::put;
using test::run_in_child;
using test::slurp;
using test::tree;

// Each test gets its own temporary store. read and write go through data.call, so every file
// operation also passes the dispatcher's argument handling.
class FilesTest : public testing::Test {
 protected:
  CommandResult read(const std::string& name) { return data.call("read_data_file", json{{"filename", name}}); }
  CommandResult write(const std::string& name, const std::string& contents) {
    return data.call("write_data_file", json{{"filename", name}, {"contents", contents}});
  }

  test::TempStore data;
  // data must be declared before these two paths, since they are initialised from it in
  // declaration order. Tests treat root_ / "share" as part of the chain leading down to data_dir_.
  const fs::path root_ = data.root();
  const fs::path data_dir_ = data.data_dir();
};

// A write made `unchanged` goes ahead only over the file as this store last
// wrote it; every other case leaves the file exactly as it was.
TEST_F(FilesTest, WriteOnlyOverTheFileAsThisProgramLeftIt) {
  const fs::path file = data_dir_ / "app_data.json";
  // Calls dispatch with an explicit Store so the same helper can aim at a second store, and passes
  // no window because file commands need none.
  auto write_unchanged = [](Store& store, const std::string& contents) {
    return dispatch("write_data_file", json{{"filename", "app_data.json"}, {"contents", contents}, {"unchanged", true}},
                    store, nullptr);
  };
  // A refused write always yields this exact text: the step prefix plus kChangedSinceWritten.
  const std::string refused = "write: " + std::string(kChangedSinceWritten);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // after this program's last write
    bool written;
  };
  // Same-size rewriting in place, replacing by rename and removal are all refused, so the check is
  // not only about size or existence. A plain read does not count as a change.
  const Case cases[] = {
      {"nothing happened", [] {}, true},
      {"rewritten in place, same size", [&] { put(file, "{\"v\":\"x\"}"); }, false},
      {"replaced by another file", [&] {
         put(data_dir_ / "other", "{\"v\":\"9\"}");
         fs::rename(data_dir_ / "other", file);
       }, false},
      {"removed", [&] { fs::remove(file); }, false},
      {"only read", [&] { ASSERT_TRUE(read("app_data.json").ok()); }, true},
  };
  for (const Case& c : cases) {
    // Each case begins with an ordinary write, which becomes the state the store remembers as its
    // own.
    ASSERT_TRUE(write("app_data.json", "{\"v\":\"0\"}").ok()) << c.name;
    c.meanwhile();
    // "(none)" stands for an absent file, so the removed case can also prove nothing was
    // recreated.
    const std::string before = fs::exists(file) ? slurp(file) : "(none)";
    CommandResult got = write_unchanged(data.store(), "{\"v\":\"1\"}");
    if (c.written) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(slurp(file), "{\"v\":\"1\"}") << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), refused) << c.name;
      EXPECT_EQ(fs::exists(file) ? slurp(file) : "(none)", before) << c.name;
    }
  }
  // A file this store never wrote (here: another store's, on another folder) is never written over this way.
  const fs::path elsewhere = root_ / "elsewhere";
  put(elsewhere / "app_data.json", "{}");
  // A second store whose files live in `elsewhere`, so the file already there is one this store
  // never wrote.
  Store other(elsewhere);
  CommandResult got = write_unchanged(other, "{\"v\":\"2\"}");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), refused);
  EXPECT_EQ(slurp(elsewhere / "app_data.json"), "{}");
}

TEST_F(FilesTest, ReadingAFileNeverWrittenFailsAndCreatesNothing) {
  CommandResult got = read("app_data.json");
  ASSERT_FALSE(got.ok());
  // A missing file yields the system's ENOENT text behind the "read: " prefix.
  EXPECT_EQ(got.error(), "read: No such file or directory (os error 2)");
  // Reading creates no directory at all, not even part of the chain.
  EXPECT_TRUE(tree(root_).empty());
}

TEST_F(FilesTest, FirstWriteCreatesTheDirectoryChainAndTheFile) {
  // The chain of directories does not exist before this first write.
  CommandResult got = write("app_data.json", "{}");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), json(nullptr));
  EXPECT_EQ(slurp(data_dir_ / "app_data.json"), "{}");
  // nothing beside it: no temporary file is left
  EXPECT_EQ(tree(data_dir_), std::vector<std::string>{"app_data.json"});
}

TEST_F(FilesTest, WrittenTextReadsBackExactly) {
  // Covers empty text, multi-byte UTF-8, a 3 MiB body and, last, text shorter than the one before.
  const std::string contents[] = {
      "",
      "{\"word_progress\":{}}",
      "Olá, coração — ñ, ß, 日本語, 🙂, \u00a0 and a line feed\n",
      std::string(3 * 1024 * 1024, 'x'),
      "shorter than before",
  };
  for (const std::string& text : contents) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_TRUE(write("app_data.json", text).ok());
    // An exact size check proves that a shorter write leaves no tail from the longer text before
    // it.
    EXPECT_EQ(fs::file_size(data_dir_ / "app_data.json"), text.size());
    CommandResult got = read("app_data.json");
    ASSERT_TRUE(got.ok()) << got.error();
    // The read resolves to the text as a JSON string, byte for byte.
    EXPECT_TRUE(got.value() == json(text));
  }
  // After many replacements only the file itself remains, with no temporary leftovers.
  EXPECT_EQ(tree(data_dir_), std::vector<std::string>{"app_data.json"});
}

TEST_F(FilesTest, NamesThatAreNotOnePlainNameAreRefusedBeforeAnythingHappens) {
  // Separators, dot entries, an absolute path, a trailing slash and an embedded NUL (built with
  // length 3 so the NUL stays) are all refused.
  const std::string names[] = {"", ".", "..", "/etc/passwd", "../app_data.json", "sub/app_data.json",
                               "app_data.json/", (root_ / "x.json").string(), std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    // Both commands must refuse each name with the "path: " prefix.
    for (const CommandResult& got : {read(name), write(name, "x")}) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().rfind("path: ", 0), 0u) << got.error();
    }
    // Refusal happens before any directory is created.
    EXPECT_TRUE(tree(root_).empty());
  }
}

TEST_F(FilesTest, ContentThatIsNotUtf8FailsToRead) {
  fs::create_directories(data_dir_);
  // A lone 0xff, a sequence cut short, an encoded surrogate, an overlong form and a code point
  // past U+10FFFF are all invalid UTF-8.
  const std::string bad[] = {"\xff", "ok \xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"};
  for (const std::string& bytes : bad) {
    put(data_dir_ / "app_data.json", bytes);
    CommandResult got = read("app_data.json");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "read: stream did not contain valid UTF-8");
  }
}

TEST_F(FilesTest, SystemErrorsCarryTheStepsPrefix) {
  ASSERT_TRUE(write("app_data.json", "old").ok());

  // a directory where the file should be
  fs::create_directory(data_dir_ / "taken.json");
  CommandResult got = read("taken.json");
  // Mapping success to "" keeps the comparison readable whichever way it goes wrong.
  EXPECT_EQ(got.ok() ? "" : got.error(), "read: Is a directory (os error 21)");
  got = write("taken.json", "new");
  EXPECT_EQ(got.ok() ? "" : got.error(), "write: Is a directory (os error 21)");

  // a file where the directory should be
  fs::remove_all(root_ / "share");
  put(root_ / "share", "not a directory");
  got = write("app_data.json", "new");
  ASSERT_FALSE(got.ok());
  // That failure carries the "create dir: " prefix, and the blocking file is left as it was.
  EXPECT_EQ(got.error().rfind("create dir: ", 0), 0u) << got.error();
  EXPECT_EQ(slurp(root_ / "share"), "not a directory");
}

TEST_F(FilesTest, AFailedReplaceLeavesNoTemporaryFile) {
  ASSERT_TRUE(write("app_data.json", "old").ok());
  fs::create_directory(data_dir_ / "taken.json");
  ASSERT_FALSE(write("taken.json", "new").ok());
  std::vector<std::string> entries = tree(data_dir_);
  // Directory iteration order is unspecified, so the listing is sorted before comparing.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"app_data.json", "taken.json"}));
  // The failed write to another name leaves the earlier file untouched.
  EXPECT_EQ(slurp(data_dir_ / "app_data.json"), "old");
}

// The copies a write kept beside `name`, by their text.
std::vector<std::string> kept_copies(const fs::path& dir, const std::string& name) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // A kept copy is any entry whose name starts with name + ".unreadable-"; the texts come back
    // in directory iteration order.
    if (entry.path().filename().string().rfind(name + ".unreadable-", 0) == 0) copies.push_back(slurp(entry.path()));
  }
  return copies;
}

TEST_F(FilesTest, AFileThePageCannotReadIsKeptBeforeAWriteReplacesIt) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"saved as Latin-1", "{\"word_progress\":{\"caf\xe9\":{\"lvl\":4,\"next\":1}}}"},
      {"one bad byte", "{\"word_progress\":{\"a\":{\"lvl\":2,\"next\":1}}}\xff"},
      {"cut inside a character", "[\"Ol\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty data folder so copies from earlier cases are not counted.
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    put(data_dir_ / "app_data.json", c.bytes);
    // Confirms the file really fails to read before the write replaces it.
    ASSERT_FALSE(read("app_data.json").ok());
    CommandResult got = write("app_data.json", "{}");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(slurp(data_dir_ / "app_data.json"), "{}");
    EXPECT_EQ(kept_copies(data_dir_, "app_data.json"), std::vector<std::string>{c.bytes});
    // the file is sound now: later writes keep nothing more
    ASSERT_TRUE(write("app_data.json", "{\"a\":1}").ok());
    // The count stays at one: once the file reads again, later writes keep nothing more.
    EXPECT_EQ(kept_copies(data_dir_, "app_data.json").size(), 1u);
  }
}

TEST_F(FilesTest, ReadableTextIsReplacedWithoutACopy) {
  fs::create_directories(data_dir_);
  // Text that reads as UTF-8 is replaced without a copy, whether or not it is JSON and even when
  // empty.
  for (const std::string& text : {std::string("not json at all"), std::string(""), std::string("[\"Olá\"]")}) {
    put(data_dir_ / "app_data.json", text);
    ASSERT_TRUE(write("app_data.json", "{}").ok());
  }
  EXPECT_EQ(tree(data_dir_), std::vector<std::string>{"app_data.json"});
}

// Runs `steps` as the account `nobody` when the tests run as root (whose reads
// the system never refuses), else as the current account. Returns its text.
std::string as_unprivileged(const fs::path& home, const std::function<std::string()>& steps) {
  // Without root the current account's reads can already be refused, so the steps run in this
  // process.
  if (geteuid() != 0) return steps();
  constexpr uid_t kNobody = 65534;
  // lchown changes links themselves rather than their targets. root-owned.json is skipped so it
  // stays with root.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().filename() != "root-owned.json" && lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
      return "lchown failed";
    }
  }
  // The recursive iterator does not visit home itself, so it is changed separately.
  if (lchown(home.c_str(), kNobody, kNobody) != 0) return "lchown failed";
  // The account change happens in a child so the test process keeps its privileges. The group is
  // set first because after setuid the process could no longer change it.
  return run_in_child([&] { return setgid(kNobody) == 0 && setuid(kNobody) == 0 ? steps() : "could not change account"; });
}

std::string outcome(const CommandResult& got) { return got.ok() ? "(resolved)" : got.error(); }

TEST_F(FilesTest, AFileTheSystemRefusesToReadIsKeptByLinkBeforeAWriteReplacesIt) {
  fs::create_directories(data_dir_);
  put(data_dir_ / "app_data.json", "{\"word_progress\":{\"a\":{\"lvl\":5,\"next\":1}}}");
  // Mode 0200 makes the file write-only. Under the unprivileged account, reading fails while
  // replacing still works.
  chmod((data_dir_ / "app_data.json").c_str(), 0200);  // the owner may write, not read
  const std::string out = as_unprivileged(root_, [this] {
    return outcome(read("app_data.json")) + "\n" + outcome(write("app_data.json", "{}")) + "\n";
  });
  // The read fails with EACCES, yet the write succeeds, so the copy must be kept without reading
  // the file.
  EXPECT_EQ(out, "read: Permission denied (os error 13)\n(resolved)\n");
  EXPECT_EQ(slurp(data_dir_ / "app_data.json"), "{}");
  EXPECT_EQ(kept_copies(data_dir_, "app_data.json"),
            std::vector<std::string>{"{\"word_progress\":{\"a\":{\"lvl\":5,\"next\":1}}}"});
}

TEST_F(FilesTest, WhenNoCopyCanBeKeptTheWriteFailsAndTheFileStays) {
  // Only root can leave a file that the other account can neither read nor hard-link.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a file that another account can neither read nor link";
  // With protected_hardlinks at 1, the system forbids hard links to files the caller does not own.
  if (slurp("/proc/sys/fs/protected_hardlinks") != "1\n") GTEST_SKIP() << "hard links to others' files are allowed";
  fs::create_directories(data_dir_);
  const std::string progress = "{\"word_progress\":{\"a\":{\"lvl\":5,\"next\":1}}}";
  // This file stays owned by root, at 0600, because as_unprivileged skips it by name.
  put(data_dir_ / "root-owned.json", progress);
  chmod((data_dir_ / "root-owned.json").c_str(), 0600);
  const std::string out = as_unprivileged(root_, [this] { return outcome(write("root-owned.json", "{}")); });
  // The write fails rather than lose the only copy; the file stays as it was and nothing is added
  // beside it.
  EXPECT_EQ(out.rfind("write: cannot keep a copy of the unreadable file", 0), 0u) << out;
  EXPECT_EQ(slurp(data_dir_ / "root-owned.json"), progress);
  EXPECT_EQ(tree(data_dir_), std::vector<std::string>{"root-owned.json"});
}

TEST_F(FilesTest, PermissionsFollowTheFileCreationMask) {
  struct Case {
    mode_t mask, dir_mode, file_mode;
  };
  // Directories get 0777 without the masked bits and the file gets 0666 without them: with mask
  // 022 that gives 0755 and 0644.
  for (const Case& c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}, Case{002, 0775, 0664}}) {
    SCOPED_TRACE(c.mask);
    // Removing share makes every directory in the chain be created afresh under the new mask.
    fs::remove_all(root_ / "share");
    mode_t old_mask = umask(c.mask);
    CommandResult got = write("app_data.json", "{}");
    // The old mask is restored at once, so the checks and later tests run under the usual one.
    umask(old_mask);
    ASSERT_TRUE(got.ok()) << got.error();
    struct stat info{};
    ASSERT_EQ(stat(data_dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.dir_mode);
    ASSERT_EQ(stat((root_ / "share").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.dir_mode);
    ASSERT_EQ(stat((data_dir_ / "app_data.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.file_mode);
  }
}

TEST_F(FilesTest, ReplacingKeepsTheModeTheFileHad) {
  ASSERT_TRUE(write("app_data.json", "{}").ok());
  // A 0600 mode must survive replacement instead of being reset from the mask.
  fs::permissions(data_dir_ / "app_data.json", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write("app_data.json", "{\"a\":1}").ok());
  EXPECT_EQ(fs::status(data_dir_ / "app_data.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// Covers a failing read of a missing file, a write, and a read that succeeds.
TEST_F(FilesTest, EachCommandWritesItsPathLineToStandardErrorFirst) {
  struct Case {
    std::string command;
    json args;
  };
  const Case cases[] = {
      {"read_data_file", {{"filename", "missing.json"}}},
      {"write_data_file", {{"filename", "app_data.json"}, {"contents", "{}"}}},
      {"read_data_file", {{"filename", "app_data.json"}}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    CommandResult got = data.call(c.command, c.args);
    std::string line = testing::internal::GetCapturedStderr();
    std::string path = (data_dir_ / c.args["filename"].get<std::string>()).string();
    // The line names the command in brackets and quotes the full path, data_dir_ joined with the
    // file name.
    EXPECT_EQ(line, "[" + c.command + "] path: \"" + path + "\"\n");
  }
}

TEST(DataDir, FollowsXdgDataHomeWhenAbsoluteElseHome) {
  struct Case {
    const char* home;
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  // XDG_DATA_HOME counts only when it is absolute; an empty or relative value falls back to
  // HOME/.local/share.
  const Case cases[] = {
      {"/home/ana", nullptr, "/home/ana/.local/share/com.falavo.desktop"},
      {"/home/ana", "/data/ana", "/data/ana/com.falavo.desktop"},
      {"/home/ana", "relative/data", "/home/ana/.local/share/com.falavo.desktop"},
      {"/home/ana", "", "/home/ana/.local/share/com.falavo.desktop"},
      {"/home/ana/", nullptr, "/home/ana/.local/share/com.falavo.desktop"},
  };
  for (const Case& c : cases) {
    setenv("HOME", c.home, 1);
    // A null xdg means the variable is unset, not set to empty.
    if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1); else unsetenv("XDG_DATA_HOME");
    Result<fs::path> dir = app_data_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    // lexically_normal removes the doubled separator that a trailing slash in HOME produces.
    EXPECT_EQ(dir.value().lexically_normal(), fs::path(c.expected)) << c.home << " " << (c.xdg ? c.xdg : "-");
  }
  // Unsets the variable so later tests do not inherit the last case's value.
  unsetenv("XDG_DATA_HOME");
}

TEST(DataDir, AnEmptyHomeFallsBackToTheAccountRecord) {
  setenv("HOME", "", 1);
  unsetenv("XDG_DATA_HOME");
  Result<fs::path> dir = app_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // Only the shape is checked, since the account record's home differs between machines.
  EXPECT_EQ(dir.value().filename(), "com.falavo.desktop");
  EXPECT_EQ(dir.value().parent_path().filename(), "share");
  EXPECT_FALSE(dir.value().parent_path().parent_path().parent_path().empty());
}

TEST(DataDir, WithoutAnyHomeEveryDataCommandFailsWithUnknownPath) {
  // An account with no record: only root can become one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an account without a record";
  constexpr uid_t kNobodyKnown = 54321;
  // The test needs an account with no record, so it is skipped when this uid has one.
  if (getpwuid(kNobodyKnown) != nullptr) GTEST_SKIP() << "uid 54321 has an account record here";
  std::string out = run_in_child([] {
    setenv("HOME", "", 1);
    unsetenv("XDG_DATA_HOME");
    // After setuid, neither HOME nor an account record can supply a home folder.
    if (setgid(kNobodyKnown) != 0 || setuid(kNobodyKnown) != 0) return std::string("could not change account");
    // The Store is built from a failed Result, which every data command then reports.
    Store store(app_data_dir());
    std::string text;
    for (const auto& [command, args] : std::initializer_list<std::pair<const char*, json>>{
             {"read_data_file", {{"filename", "app_data.json"}}},
             {"write_data_file", {{"filename", "app_data.json"}, {"contents", ""}}},
             {"change_data_file", {{"filename", "app_data.json"}, {"changes", json::array()}}},
             {"list_backups", json::object()},
             {"create_backup", json::object()},
             {"restore_backup", {{"name", "2026-03-10"}}}}) {
      // All six data commands must fail the same way, including those needing no file name.
      text += outcome(dispatch(command, args, store, nullptr)) + "\n";
    }
    return text;
  });
  EXPECT_EQ(out, "path: unknown path\npath: unknown path\npath: unknown path\npath: unknown path\n"
                 "path: unknown path\npath: unknown path\n");
}

}  // namespace
}  // namespace falavo
