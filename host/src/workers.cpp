// The worker pool of workers.h.
#include "workers.h"

namespace falavo {

// Destroying each jthread joins it, so this waits for every running job; holding the lock stops
// start from adding threads meanwhile.
Workers::~Workers() {
  std::lock_guard lock(mutex_);
  threads_.clear();  // joins
}

void Workers::start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Finished workers are reaped only here, when the next job starts; their joins wait only for the
  // thread's last step after done is set.
  std::erase_if(threads_, [](const Worker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Worker{done, std::jthread([job = std::move(job), done] {
                              job();
                              done->store(true);
                            })});
}

void Workers::run(std::function<CommandResult()> work, std::function<void(CommandResult)> reply) {
  start([post = post_to_main_, work = std::move(work), reply = std::move(reply)]() mutable {
    CommandResult result = work();
    post([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  });
}

}  // namespace falavo
