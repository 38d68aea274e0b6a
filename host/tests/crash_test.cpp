// The data file survives what kills or starves the program mid-write: a writer
// process killed with SIGKILL at random moments, a file-size limit, a full
// disk and a read-only file system. After each, the file holds exactly one of
// the versions written before and no temporary file is left by a failed write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dispatcher.h"
#include "store.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::run_in_child;
using test::slurp;

constexpr char kFile[] = "app_data.json";

// A progress file of about a megabyte, different for each version.
std::string app_data_version(int version) {
  json progress = json::object();
  for (int i = 0; i < 12000; ++i) {
    progress["frase número " + std::to_string(i) + " da versão " + std::to_string(version)] = {
        {"lvl", (i + version) % 7}, {"next", 1765000000 + i * version}};
  }
  return json{{"version", version}, {"word_progress", progress}}.dump();
}

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name != kFile) found.push_back(name);
  }
  return found;
}

class CrashTest : public testing::Test {
 protected:
  // The outcome of a step as a test reads it.
  static std::string outcome(const StoreStatus& done) { return done ? "(written)" : error_text(done.error()); }

  test::TempDir root;
  const fs::path root_ = root.path();
  const fs::path dir_ = root_ / "com.falavo.desktop";
  Store store_{dir_};
};

TEST_F(CrashTest, AWriterKilledAtRandomMomentsNeverLeavesABrokenFile) {
  constexpr int kKills = 200;
  std::vector<std::string> versions;
  for (int v = 0; v < 4; ++v) versions.push_back(app_data_version(v));
  ASSERT_TRUE(store_.write(kFile, versions[0]).ok());

  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int kills_mid_write = 0;
  std::vector<bool> seen(versions.size());

  // A loaded machine gets fewer writes done between a start and its kill: the
  // kills go on (up to four times as many) until enough landed inside writes.
  for (int kill_number = 0;
       kill_number < kKills || (kills_mid_write < kKills / 10 && kill_number < 4 * kKills); ++kill_number) {
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, STDERR_FILENO);  // the command's path lines
      for (std::size_t i = static_cast<std::size_t>(kill_number);; ++i) {
        static_cast<void>(store_.write(kFile, versions[i % versions.size()]));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);

    // A kill inside a write leaves its temporary file behind; the target is untouched.
    std::vector<std::string> leftovers = temp_files(dir_);
    if (!leftovers.empty()) ++kills_mid_write;
    for (const std::string& name : leftovers) fs::remove(dir_ / name);

    std::string contents = slurp(dir_ / kFile);
    std::size_t match = 0;
    while (match < versions.size() && versions[match] != contents) ++match;
    ASSERT_LT(match, versions.size()) << "after kill " << kill_number << " (seed " << seed
                                      << ") the file holds " << contents.size() << " bytes that are no version";
    seen[match] = true;
  }
  // The kills must have landed inside writes, and the writer must have got on.
  EXPECT_GE(kills_mid_write, kKills / 10) << "seed " << seed;
  EXPECT_GE(std::count(seen.begin(), seen.end(), true), 2) << "seed " << seed;
  RecordProperty("kills_mid_write", kills_mid_write);
  std::printf("%d of %d kills landed inside a write\n", kills_mid_write, kKills);
}

// Whole writes (a reset of the progress, clearing the session) between answers
// stored in the journal, killed at random moments: the next read never shows
// an older state over a newer one (answers or a session from before the last
// whole write), and never loses what was acknowledged; the answers' lines of
// the review history reach it once each.
TEST_F(CrashTest, KillsDuringWholeWritesNeverBringBackAnOlderState) {
  constexpr int kKills = 1000;
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 25000);
  auto state = [](int gen) { return json{{"gen", gen}, {"word_progress", json::object()}}.dump(); };
  // Each answer brings its line of the review history, told apart by the writer that made it.
  auto history_line = [](int writer, int gen, char which) {
    return json{{"k", writer}, {"g", gen}, {"w", std::string(1, which)}}.dump();
  };
  auto answer = [this, &history_line](int writer, int gen, char which) {
    const std::string word = std::string("w").append(std::to_string(gen)).append(1, which);
    return dispatch("change_data_file",
                    json{{"filename", kFile},
                         {"changes", json::array({json{{"path", {"word_progress", word}}, {"value", gen}},
                                                  json{{"path", {"session"}}, {"value", gen}}})},
                         {"line", {{"filename", "review_log.jsonl"}, {"text", history_line(writer, gen, which)}}}},
                    store_, nullptr);
  };
  std::set<std::string> history;  // the whole lines of review_log.jsonl seen so far
  std::size_t history_read = 0;   // how far it was read
  ASSERT_TRUE(store_.write(kFile, state(0)).ok());
  int gen = 0, during_writes = 0, newer_writes = 0;

  // As above: on a loaded machine the kills go on until enough came among the whole writes.
  for (int kill_number = 0; kill_number < kKills || ((during_writes < kKills / 5 || newer_writes < kKills / 100) &&
                                                    kill_number < 4 * kKills);
       ++kill_number) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(acks[0]);
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, STDERR_FILENO);
      // Two answers of the file's generation, then a whole write of the next one
      // (a reset: no answers, no session), over and over.
      for (int g = gen;; ++g) {
        if (!answer(kill_number, g, 'a') || !answer(kill_number, g, 'b')) _exit(1);
        const std::string answered = std::string("a").append(std::to_string(g)).append("\n");
        if (::write(acks[1], answered.data(), answered.size()) < 0) _exit(1);
        // The first write of a process cannot ask for the file as it left it.
        if (!store_.write(kFile, state(g + 1), g != gen).ok()) _exit(1);
        const std::string written = std::string("g").append(std::to_string(g + 1)).append("\n");
        if (::write(acks[1], written.data(), written.size()) < 0) _exit(1);
      }
    }
    close(acks[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself (seed " << seed << ")";
    std::string acked;
    char buffer[4096];
    for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;) acked.append(buffer, static_cast<std::size_t>(n));
    close(acks[0]);

    Stored<std::string> read = store_.read(kFile);
    ASSERT_TRUE(read.ok()) << error_text(read.error());
    const json file = json::parse(read.value(), nullptr, false);
    ASSERT_TRUE(file.is_object()) << "after kill " << kill_number << ": " << read.value();
    const int now = file["gen"].get<int>();
    const std::string context = "after kill " + std::to_string(kill_number) + " (seed " + std::to_string(seed) +
                                "), acknowledged:\n" + acked + "the file holds " + read.value();
    // Older state: an answer or a session from before the file's whole write.
    for (const auto& [word, from] : file["word_progress"].items()) {
      ASSERT_EQ(from.get<int>(), now) << context;
    }
    if (file.contains("session")) {
      ASSERT_EQ(file["session"].get<int>(), now) << context;
    }
    // Lost: the file is older than the last acknowledged write, or lacks acknowledged answers.
    std::string last;
    for (std::istringstream lines(acked); std::getline(lines, last);) {
    }
    if (!last.empty() && last[0] == 'g') {
      ASSERT_GE(now, std::stoi(last.substr(1))) << context;
    }
    if (!last.empty() && last[0] == 'a') {
      const int answered = std::stoi(last.substr(1));
      ASSERT_TRUE(now > answered || (now == answered && file["word_progress"].size() == 2)) << context;
    }
    // The history, folded by that read: at most one line per answer, never one twice (a
    // line cut short by a kill inside a fold's append may stand before the next lines),
    // and every acknowledged answer's line there.
    const std::string log = fs::exists(dir_ / "review_log.jsonl") ? slurp(dir_ / "review_log.jsonl") : "";
    for (std::size_t end; (end = log.find('\n', history_read)) != std::string::npos; history_read = end + 1) {
      json parsed = json::parse(log.substr(history_read, end - history_read), nullptr, false);
      if (parsed.is_discarded()) continue;
      parsed.erase("seq");  // the host's number of the line, which no two lines share
      const std::string line = parsed.dump();
      ASSERT_TRUE(history.insert(line).second) << "the history holds twice: " << line << "\n" << context;
    }
    for (std::istringstream lines(acked); std::getline(lines, last);) {
      if (last[0] != 'a') continue;
      for (char which : {'a', 'b'}) {
        const std::string line = history_line(kill_number, std::stoi(last.substr(1)), which);
        ASSERT_TRUE(history.contains(line)) << "the history lacks " << line << "\n" << context;
      }
    }
    if (!acked.empty()) ++during_writes;  // the answers were stored: a whole write was under way or done
    if (now > gen) ++newer_writes;
    gen = now;
    for (const std::string& name : temp_files(dir_)) {
      if (name.find(".tmp-") != std::string::npos) fs::remove(dir_ / name);
    }
  }
  // The kills must have landed among the whole writes, not only before them.
  EXPECT_GE(during_writes, kKills / 5) << "seed " << seed;
  EXPECT_GE(newer_writes, kKills / 100) << "seed " << seed;
  std::printf("%d of %d kills came during or after a whole write, %d after one\n", during_writes, kKills,
              newer_writes);
}

TEST_F(CrashTest, AWriteOverTheFileSizeLimitFailsAndKeepsTheOldFile) {
  const std::string old = app_data_version(1);
  ASSERT_TRUE(store_.write(kFile, old).ok());
  std::string error = run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    return outcome(store_.write(kFile, app_data_version(2)));
  });
  EXPECT_EQ(error, "write: File too large (os error 27)");
  EXPECT_TRUE(slurp(dir_ / kFile) == old) << "the old file changed";
  EXPECT_TRUE(temp_files(dir_).empty());
}

// A file system of our own in a private mount namespace: needs root or user
// namespaces, and is skipped where neither is allowed.
std::string mount_private_tmpfs(const fs::path& where, const char* size) {
  if (unshare(CLONE_NEWNS) != 0) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no mount namespace";
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make mounts private";
  if (mount("tmpfs", where.c_str(), "tmpfs", 0, size) != 0) return "cannot mount a tmpfs";
  return "";
}

TEST_F(CrashTest, AFullOrReadOnlyFileSystemFailsTheWriteAndKeepsTheOldFile) {
  fs::create_directories(root_);
  std::string report = run_in_child([&] {
    json out;
    if (std::string problem = mount_private_tmpfs(root_, "size=512k"); !problem.empty()) {
      return json{{"skip", problem}}.dump();
    }
    const std::string old = "{\"version\":\"old\"}";
    out["first"] = store_.write(kFile, old).ok();

    // Fill the file system, then try to replace the file with a bigger one.
    {
      std::ofstream filler(root_ / "filler", std::ios::binary);
      std::string block(4096, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
      }
    }
    out["full"] = outcome(store_.write(kFile, app_data_version(3).substr(0, 200000)));
    out["after_full"] = slurp(dir_ / kFile) == old;
    out["leftovers_full"] = temp_files(dir_);
    fs::remove(root_ / "filler");

    mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    out["read_only"] = outcome(store_.write(kFile, "{\"version\":\"new\"}"));
    out["after_read_only"] = slurp(dir_ / kFile) == old;

    Store elsewhere(root_ / "elsewhere" / "com.falavo.desktop");
    out["create_dir"] = outcome(elsewhere.write(kFile, old));
    return out.dump();
  });
  json result = json::parse(report, nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << report;
  if (result.contains("skip")) GTEST_SKIP() << result["skip"];
  EXPECT_EQ(result["first"], true);
  EXPECT_EQ(result["full"], "write: No space left on device (os error 28)");
  EXPECT_EQ(result["after_full"], true) << "the old file changed on a full disk";
  EXPECT_EQ(result["leftovers_full"], json::array());
  EXPECT_EQ(result["read_only"], "write: Read-only file system (os error 30)");
  EXPECT_EQ(result["after_read_only"], true);
  EXPECT_EQ(result["create_dir"], "create dir: Read-only file system (os error 30)");
}

}  // namespace
}  // namespace falavo
