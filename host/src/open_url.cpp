// open_url on Linux: posix_spawnp of `xdg-open URL` with its standard streams
// on /dev/null, then a wait for its exit status. Without a desktop environment
// xdg-open runs the browser in the foreground until the browser quits, so the
// wait is bounded: an opener still running after a few seconds has handed the
// address over, and a thread of its own reaps it later.
#include "open_url.h"

#include <array>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

extern char** environ;

namespace falavo {
namespace {

constexpr char kOpener[] = "xdg-open";
constexpr auto kOpenerWait = std::chrono::seconds(5);

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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

std::string url_refusal(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "not a URL: no scheme";
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return "not a URL: bad scheme";
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "not a URL: bad scheme";
    }
  }
  for (char c : url) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "not a URL: contains a space or control character";
  }
  std::string name = lower(scheme);
  std::string_view rest = url.substr(colon + 1);
  if (name == "http" || name == "https") {
    if (rest.substr(0, 2) != "//") return "not a URL: no host";
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (authority.empty()) return "not a URL: no host";
    return "";
  }
  if (name == "mailto") return rest.empty() ? "not a URL: no address" : "";
  return "only http, https and mailto addresses are opened, not " + name + ":";
}

Status open_url(std::string_view url) {
  if (std::string refusal = url_refusal(url); !refusal.empty()) return Error{"open: " + refusal};

  SpawnActions actions;
  if (!actions.ok()) return Error{"open: " + os_error_text(ENOMEM)};
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    int flags = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int error = posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", flags, 0); error != 0) {
      return Error{"open: " + os_error_text(error)};
    }
  }

  std::string opener = kOpener;
  std::string argument(url);
  std::array<char*, 3> argv{opener.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (int error = posix_spawnp(&child, opener.c_str(), actions.get(), nullptr, argv.data(), environ); error != 0) {
    return Error{"open: could not start " + opener + ": " + os_error_text(error)};
  }

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return Error{"open: " + os_error_text(errno)};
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
  if (WIFEXITED(status)) {
    return Error{"open: " + opener + " exited with status " + std::to_string(WEXITSTATUS(status))};
  }
  return Error{"open: " + opener + " was ended by signal " + std::to_string(WTERMSIG(status))};
}

}  // namespace falavo
