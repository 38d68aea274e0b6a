// The window's rule for a page whose process died or stopped answering:
// reload each time, give up after three deaths each within 10 s of a reload,
// and end a page that has not answered for more than 10 s.
#include "page_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace falavo {
namespace {

using namespace std::chrono_literals;
using Step = PageRecovery::Step;

TEST(PageRecovery, GivesUpOnlyAfterThreeQuickDeathsInARow) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> deaths;  // since the start
    std::vector<Step> steps;
  };
  const auto R = Step::reload;
  const auto G = Step::give_up;
  // A death under 10 s after the previous one counts as quick, and the third quick one in a row
  // gives up. Exactly 10 s is not quick, and a slow death restarts the count, as 17000ms does.
  const Case cases[] = {
      {"one crash reloads", {5000ms}, {R}},
      {"crashes far apart always reload", {0ms, 11000ms, 22000ms, 33000ms, 44000ms}, {R, R, R, R, R}},
      {"three quick deaths after the first reload give up", {0ms, 3000ms, 6000ms, 9000ms}, {R, R, R, G}},
      {"two quick deaths still reload", {0ms, 3000ms, 6000ms}, {R, R, R}},
      {"a slow death ends the run of quick ones", {0ms, 3000ms, 6000ms, 17000ms, 20000ms, 23000ms}, {R, R, R, R, R, R}},
      {"exactly 10 s is not quick", {0ms, 10000ms, 20000ms, 30000ms}, {R, R, R, R}},
      {"just under 10 s is quick", {0ms, 9999ms, 19998ms, 29997ms}, {R, R, R, G}},
  };
  for (const Case& c : cases) {
    PageRecovery recovery;
    // Times are passed to on_page_gone explicitly from a default time point, so the test needs no
    // real waiting.
    const PageRecovery::Clock::time_point start{};
    std::vector<Step> steps;
    // Each death is measured against the one before it, which is treated as the reload time.
    for (auto at : c.deaths) steps.push_back(recovery.on_page_gone(start + at));
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

TEST(PageRecovery, TryingAgainAfterGivingUpStartsAfresh) {
  PageRecovery recovery;
  const PageRecovery::Clock::time_point t{};
  for (auto at : {0s, 1s, 2s}) EXPECT_EQ(recovery.on_page_gone(t + at), Step::reload);
  EXPECT_EQ(recovery.on_page_gone(t + 3s), Step::give_up);
  // After give_up, further deaths keep giving up; only reset clears the count, and then deaths 1 s
  // apart reload again.
  EXPECT_EQ(recovery.on_page_gone(t + 4s), Step::give_up) << "still giving up until the learner asks again";
  recovery.reset();
  EXPECT_EQ(recovery.on_page_gone(t + 5s), Step::reload);
  EXPECT_EQ(recovery.on_page_gone(t + 6s), Step::reload);
}

TEST(PageRecovery, EndsAPageThatHasNotAnsweredForMoreThanTenSeconds) {
  PageRecovery recovery;
  const PageRecovery::Clock::time_point t{};
  EXPECT_FALSE(recovery.unresponsive_too_long(t + 60s)) << "a page that answers is left alone";
  recovery.on_responsive_changed(false, t);
  // The limit runs from t, the first report: at exactly 10 s it is not yet too long, and 1 ms
  // later it is.
  recovery.on_responsive_changed(false, t + 5s);  // a repeated report keeps the first time
  EXPECT_FALSE(recovery.unresponsive_too_long(t + 10s));
  EXPECT_TRUE(recovery.unresponsive_too_long(t + 10s + 1ms));
  recovery.on_responsive_changed(true, t + 11s);
  EXPECT_FALSE(recovery.unresponsive_too_long(t + 30s)) << "answering again clears the wait";
  recovery.on_responsive_changed(false, t + 40s);
  // The death at 51 s clears the wait begun at 40 s, so at 70 s, 30 s after that report, ending
  // the page is not asked for.
  EXPECT_EQ(recovery.on_page_gone(t + 51s), Step::reload);
  EXPECT_FALSE(recovery.unresponsive_too_long(t + 70s)) << "the reloaded page starts with a clean slate";
}

TEST(PageRecovery, MessageInThePagesLanguageWithGermanAsTheDefault) {
  EXPECT_EQ(recovery_message("en").quit, "Quit");
  EXPECT_EQ(recovery_message("de").quit, "Beenden");
  EXPECT_EQ(recovery_message("fr").quit, "Quitter");
  EXPECT_EQ(recovery_message("it").quit, "Esci");
  // An empty language and an unlisted one like "pt" both fall back to the German text.
  EXPECT_EQ(recovery_message("").text, recovery_message("de").text);
  EXPECT_EQ(recovery_message("pt").try_again, "Erneut versuchen");
}

// The cause comes from PageEnd and the next step from Step. In these cases the URL appears only
// with a reload.
TEST(PageRecovery, LogLineSaysWhyAndWhatNext) {
  EXPECT_EQ(page_gone_log_line(PageEnd::crashed, Step::reload, "app://localhost/index.html#stats"),
            "[page] the web process crashed; loading the page again at app://localhost/index.html#stats");
  EXPECT_EQ(page_gone_log_line(PageEnd::memory_limit, Step::give_up, "x"),
            "[page] the web process went over its memory limit soon after each of the last reloads; giving up and "
            "showing a message");
}

}  // namespace
}  // namespace falavo
