// The data directory's single writer: the lock a second program cannot take,
// and the sweep of temporary files that killed writes left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disk.h"
#include "instance.h"
#include "store.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

// root must stay declared before dir_, since dir_'s initialiser calls root.path(). dir_ itself
// does not exist until a test creates it.
class InstanceTest : public testing::Test {
 protected:
  test::TempDir root;
  const fs::path dir_ = root.path() / "com.falavo.desktop";
};

// A writer's temporary file is hidden and named ".<name>.tmp-<pid>-<n>". Only the last ".tmp-"
// counts, so ".a.tmp-1-2.tmp-99-3" gives 99. A missing or empty counter, a negative or zero pid,
// non-digits, or an empty name before ".tmp-" give nothing.
TEST(TempFileWriter, NamesOfAWritesTemporaryFile) {
  struct Case {
    const char* name;
    std::optional<pid_t> writer;
  };
  const Case cases[] = {
      {".app_data.json.tmp-4242-0", 4242},
      {".user_custom.json.tmp-17-305", 17},
      {".a.tmp-1-2.tmp-99-3", 99},
      {"app_data.json", std::nullopt},
      {"app_data.json.tmp-4242-0", std::nullopt},  // not hidden: not one of ours
      {".app_data.json.tmp-4242", std::nullopt},
      {".app_data.json.tmp-4242-", std::nullopt},
      {".app_data.json.tmp--1-0", std::nullopt},
      {".app_data.json.tmp-0-0", std::nullopt},
      {".app_data.json.tmp-12x-0", std::nullopt},
      {".tmp-12-0", std::nullopt},
      {"app_data.json.unreadable-20260310T100000Z", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temp_file_writer(c.name), c.writer) << c.name;
  }
}

TEST_F(InstanceTest, OnlyOneHolderOfTheDataDirectoryAtATime) {
  auto first = lock_data_dir(dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value().has_value());
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(fs::is_empty(dir_)) << "the lock creates nothing inside the directory";

  // another process is refused while the first holds it
  pid_t child = fork();
  // The second claim is made from a forked process, because the lock is tested between processes.
  // _exit keeps the child from running gtest's and the library's exit handlers.
  if (child == 0) {
    auto second = lock_data_dir(dir_);
    // ok() with an empty optional means the lock is held elsewhere, which is distinct from an
    // error result.
    _exit(second.ok() && !second.value().has_value() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second holder got the lock";

  // Resetting the optional lets go of the held lock, and the next claim in this process must then
  // succeed.
  first.value().reset();
  auto again = lock_data_dir(dir_);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().has_value()) << "the lock is free once its holder lets go";
}

// A data directory on a file system without locks (here: every flock refused
// with ENOLCK, as on a network share that has none): the start is refused with
// a message that says why and what to do, and nothing is written.
TEST_F(InstanceTest, ADirectoryThatCannotBeLockedRefusesTheStart) {
  // A file is placed beforehand so that the final tree check shows nothing was added beside it.
  fs::create_directories(dir_);
  test::put(dir_ / "app_data.json", R"({"word_progress":{}})");
  // The filter is installed in a child so that this test process keeps a working flock.
  const std::string got = test::run_in_child([this] {
    // The filter loads the system call number, answers flock with the ENOLCK error, and lets every
    // other call through.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged process may install a seccomp filter.
    // Where either call fails, the test is skipped rather than failed.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return std::string("skip: no seccomp here");
    }
    bool asked_to_raise = false;
    // The callback only records that it was asked and returns true.
    DataDirClaim claim = claim_data_dir(dir_, [&asked_to_raise] { return asked_to_raise = true; });
    return std::string(claim.outcome == DataDirClaim::Outcome::refused ? "refused" : "started") +
           (claim.lock ? " with a lock" : "") + (asked_to_raise ? " after raising" : "") + ": " + claim.message;
  });
  if (got.starts_with("skip: ")) GTEST_SKIP() << got;
  // The expected text begins "refused: " with neither " with a lock" nor " after raising". A
  // refused claim must therefore hold no lock and must not have called the callback.
  EXPECT_TRUE(got.starts_with("refused: Falavo cannot start: its data folder \"" + dir_.string() + "\" cannot be locked "
                              "(lock: No locks available (os error 37)), so nothing")) << got;
  EXPECT_NE(got.find("then start Falavo again."), std::string::npos) << got;
  EXPECT_EQ(test::tree(dir_), std::vector<std::string>{"app_data.json"}) << "nothing written";
}

TEST_F(InstanceTest, ADirectoryThatCannotBeMadeIsAnError) {
  fs::create_directories(dir_.parent_path());
  // A regular file where the parent should be makes creating "inner" fail, which is reported with
  // the "create dir: " prefix.
  std::ofstream(dir_) << "a file where the directory should be";
  auto got = lock_data_dir(dir_ / "inner");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("create dir: ", 0), 0u) << got.error();
}

TEST_F(InstanceTest, TheSweepRemovesOtherWritersTemporaryFilesOnly) {
  fs::create_directories(dir_);
  // This process's own pid in a temporary name must survive the sweep; only other writers' files
  // go.
  const std::string own = ".app_data.json.tmp-" + std::to_string(getpid()) + "-0";
  const std::vector<std::string> kept = {"app_data.json", "user_custom.json", own,
                                         "app_data.json.unreadable-20260310T100000Z", "webview"};
  const std::vector<std::string> stale = {".app_data.json.tmp-999999-0", ".user_custom.json.tmp-1-12"};
  for (const std::string& name : kept) std::ofstream(dir_ / name) << "x";
  // "webview" is turned into a directory to check that an entry which is not a file is kept.
  fs::remove(dir_ / "webview");
  fs::create_directory(dir_ / "webview");
  for (const std::string& name : stale) std::ofstream(dir_ / name) << std::string(4096, 'x');

  Store store(dir_);
  // Exactly the two stale names are counted as removed.
  EXPECT_EQ(store.remove_stale_temp_files(), 2);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace falavo
