// Placeholder installer: rejects every operation until the installer is in.
#include "updater.h"

namespace falavo {
namespace {

class PendingUpdater final : public Updater {
 public:
  explicit PendingUpdater(UpdaterHost host) : host_(std::move(host)) {}
  void handle(std::string_view operation, const nlohmann::json&,
              std::function<void(CommandResult)> reply) override {
    std::string text = "updater: " + std::string(operation) + " is not available";
    host_.post_to_main([reply = std::move(reply), text] { reply(Error{text}); });
  }

 private:
  UpdaterHost host_;
};

}  // namespace

std::unique_ptr<Updater> make_updater(UpdaterHost host) {
  return std::make_unique<PendingUpdater>(std::move(host));
}

}  // namespace falavo
