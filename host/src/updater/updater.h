// The update installer as the rest of the host sees it: the page's two granted
// operations, answered asynchronously. Network work runs on worker threads;
// replies and channel messages are always handed back on the main thread
// through the callbacks in UpdaterHost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../dispatcher.h"

namespace falavo {

struct UpdaterHost {
  // Runs `task` on the main thread (the platform's event loop).
  std::function<void(std::function<void()> task)> post_to_main;
  // Sends one message on the page's progress channel `channel` (main thread only).
  std::function<void(std::uint64_t channel, nlohmann::json message)> send_on_channel;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // `operation` is "check" or "download_and_install" (what follows
  // "plugin:updater|"). `reply` is called exactly once, on the main thread.
  virtual void handle(std::string_view operation, const nlohmann::json& args,
                      std::function<void(CommandResult)> reply) = 0;
};

// The installer configured from the compiled-in settings.
std::unique_ptr<Updater> make_updater(UpdaterHost host);

}  // namespace falavo
