// Work the window's event loop must not wait for (the HTTP commands): each job
// runs on a thread of its own and its result is handed back on the main thread
// through the post function the platform provides. Destroying the pool joins
// every thread, so end their blocking calls first (abort_http_requests).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatcher.h"

namespace falavo {

class Workers {
 public:
  using Post = std::function<void(std::function<void()> task)>;
  explicit Workers(Post post_to_main) : post_to_main_(std::move(post_to_main)) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // Runs `job` on a new thread; the job posts what it has to say itself.
  void start(std::function<void()> job);

  // Runs `work` on a new thread, then `reply` with its result on the main thread.
  void run(std::function<CommandResult()> work, std::function<void(CommandResult)> reply);

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  Post post_to_main_;
  std::mutex mutex_;
  std::vector<Worker> threads_;
};

}  // namespace falavo
