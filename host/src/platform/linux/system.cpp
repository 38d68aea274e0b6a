// The system seam on Linux (see ../system.h):
// - app_data_dir: $XDG_DATA_HOME/com.falavo.desktop when XDG_DATA_HOME is an
//   absolute path, else <home>/.local/share/com.falavo.desktop.
// - open_in_default_handler: posix_spawnp of `xdg-open URL` with its standard
//   streams on /dev/null, then a wait for its exit status. Without a desktop
//   environment xdg-open runs the browser in the foreground until the browser
//   quits, so the wait is bounded: an opener still running after a few seconds
//   has handed the address over, and a thread of its own reaps it later.
// - running_program_file: /proc/self/exe.
#include "../system.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../text.h"
#include "../../paths.h"
#include "falavo_config.h"

extern char** environ;

namespace falavo {
namespace {

constexpr char kOpener[] = "xdg-open";
constexpr auto kOpenerWait = std::chrono::seconds(5);

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  const char* xdg_data_home = std::getenv("XDG_DATA_HOME");
  if (std::filesystem::path xdg = xdg_data_home ? xdg_data_home : ""; xdg.is_absolute()) {
    base = xdg;
  } else {
    std::string home = home_dir();
    if (home.empty()) return Error{"unknown path"};
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / config::kAppId;
}

Status open_in_default_handler(std::string_view url) {
  SpawnActions actions;
  if (!actions.ok()) return Error{os_error_text(ENOMEM)};
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int error = posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", flags, 0); error != 0) {
      return Error{os_error_text(error)};
    }
  }

  std::string opener = kOpener;
  std::string argument(url);
  std::array<char*, 3> argv{opener.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (int error = posix_spawnp(&child, opener.c_str(), actions.get(), nullptr, argv.data(), environ); error != 0) {
    return Error{"could not start " + opener + ": " + os_error_text(error)};
  }

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return Error{os_error_text(errno)};
    if (std::chrono::steady_clock::now() >= deadline) {
      std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return ok_status();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  if (WIFEXITED(status)) return Error{opener + " exited with status " + std::to_string(WEXITSTATUS(status))};
  return Error{opener + " was ended by signal " + std::to_string(WTERMSIG(status))};
}

// After an earlier install in this run the link reads "<path> (deleted)": the
// file now at <path> is still the one to replace.
std::filesystem::path running_program_file() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

std::string_view update_target() { return "linux"; }

}  // namespace falavo
