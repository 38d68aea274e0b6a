// What the window does when its page's process dies (a crash, the engine's
// memory limit) or stops answering: the page is loaded again at the route it
// showed, since every answer is in the journal it comes back as after a
// restart. A page that keeps dying soon after each reload is not loaded for
// ever: the window says so in a message that offers to quit. The shell
// (platform/linux/gtk_shell.cpp) reports the events and carries out the steps;
// the rule and the message's texts live here, free of any toolkit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace falavo {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // A death this soon after the last reload counts as the reload failing.
  static constexpr std::chrono::seconds kQuickDeath{10};
  // This many failed reloads in a row, and the window gives up.
  static constexpr int kFailedReloadsToGiveUp = 3;
  // A page that has not answered for longer than this is ended and reloaded.
  static constexpr std::chrono::seconds kUnresponsiveLimit{10};

  enum class Step { reload, give_up };

  // The page's process is gone (died, or ended by the window). Reload, or give
  // up once the page has died soon after each of the last reloads.
  Step on_page_gone(Clock::time_point now);

  // The learner asked to try again after the window gave up: a fresh start.
  void reset();

  // The engine says whether the page answers; an unresponsive page is given
  // kUnresponsiveLimit before it is ended.
  void on_responsive_changed(bool responsive, Clock::time_point now);
  // True once the page has not answered for longer than kUnresponsiveLimit.
  bool unresponsive_too_long(Clock::time_point now) const;

 private:
  std::optional<Clock::time_point> last_reload_;
  int failed_reloads_ = 0;
  std::optional<Clock::time_point> unresponsive_since_;
};

// Why the page's process ended, for the log line.
enum class PageEnd { crashed, memory_limit, stopped_answering };

// The log line for an ended page: the reason and what comes next.
std::string page_gone_log_line(PageEnd why, PageRecovery::Step step, std::string_view url);

// The texts of the message the window shows when it gives up, in the page's
// language ("de", "en", "fr", "it"; anything else: German, the page's default).
struct RecoveryMessage {
  std::string_view text;
  std::string_view try_again;
  std::string_view quit;
};
RecoveryMessage recovery_message(std::string_view lang);

}  // namespace falavo
