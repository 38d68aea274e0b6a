// When the journal's thread folds (journal.h): once the changes pause for
// `quiet` (a learner turns and hears the next card in less than two seconds),
// or at once when `most_waiting_calls` calls wait, so a long session's journal
// stays short. The program folds on these defaults; the test program takes
// others from its command line (--fold-quiet, --fold-calls), so journeys need
// not wait two seconds for a fold.
#pragma once

#include <chrono>

namespace falavo {

struct FoldTiming {
  std::chrono::milliseconds quiet{2000};
  int most_waiting_calls = 64;
};

}  // namespace falavo
