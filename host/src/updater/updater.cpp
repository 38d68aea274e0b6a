// The update installer the host registers: the page's two operations, each
// run on a worker thread of its own (workers.h), with replies and progress messages posted
// back to the main thread. Found updates are kept under their handles for the
// rest of the run.
#include "updater.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "falavo_config.h"
#include "installer.h"
#include "../workers.h"

namespace falavo {
namespace updater {
namespace {

constexpr const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
#error "unknown processor architecture"
#endif
}

// Handles arrive as JSON numbers; any non-negative integer is one.
bool is_handle(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

class Installer final : public Updater {
 public:
  Installer(UpdaterHost host, InstallerConfig config)
      : host_(std::move(host)), config_(std::move(config)), workers_(host_.post_to_main) {}

  // The workers are joined after this; a running transfer ends at its next progress call.
  ~Installer() override { cancel_.store(true); }

  void handle(std::string_view operation, const nlohmann::json& args,
              std::function<void(CommandResult)> reply) override {
    if (operation == "check") {
      start([this, reply = std::move(reply)]() mutable { run_check(std::move(reply)); });
    } else if (operation == "download_and_install") {
      auto rid = args.is_object() ? args.find("rid") : args.end();
      if (!args.is_object() || rid == args.end() || !is_handle(*rid)) {
        reply_later(std::move(reply),
                    Error{"invalid args `rid` for command `download_and_install`: a number is required"});
        return;
      }
      std::optional<std::uint64_t> channel;
      if (auto ev = args.find("onEvent"); ev != args.end() && ev->is_object()) {
        if (auto id = ev->find("__channel__"); id != ev->end() && is_handle(*id)) {
          channel = id->get<std::uint64_t>();
        }
      }
      std::optional<PendingUpdate> update = find(rid->get<std::uint64_t>());
      if (!update) {
        reply_later(std::move(reply), Error{"no update is known under this handle"});
        return;
      }
      start([this, reply = std::move(reply), update = std::move(*update), channel]() mutable {
        run_install(update, channel, std::move(reply));
      });
    } else {
      reply_later(std::move(reply),
                  Error{"Command plugin:updater|" + std::string(operation) + " not found"});
    }
  }

 private:
  void start(std::function<void()> work) { workers_.start(std::move(work)); }

  void reply_later(std::function<void(CommandResult)> reply, CommandResult result) {
    host_.post_to_main([reply = std::move(reply), result = std::move(result)]() mutable {
      reply(std::move(result));
    });
  }

  std::optional<PendingUpdate> find(std::uint64_t rid) {
    std::lock_guard lock(updates_mutex_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) return std::nullopt;
    return it->second;
  }

  void run_check(std::function<void(CommandResult)> reply) {
    auto result = check(config_, &cancel_);
    if (!result) return reply_later(std::move(reply), Error{result.error()});
    if (!result.value()) return reply_later(std::move(reply), nlohmann::json(nullptr));
    std::uint64_t rid;
    {
      std::lock_guard lock(updates_mutex_);
      rid = next_rid_++;
      updates_.emplace(rid, *result.value());
    }
    reply_later(std::move(reply), update_record(rid, *result.value()));
  }

  void run_install(const PendingUpdate& update, std::optional<std::uint64_t> channel,
                   std::function<void(CommandResult)> reply) {
    // The posted task holds its own copy of the sender, not the installer.
    auto send = [this, channel](nlohmann::json message) {
      if (!channel) return;
      host_.post_to_main([send_on_channel = host_.send_on_channel, id = *channel, message = std::move(message)] {
        send_on_channel(id, message);
      });
    };
    Progress progress{
        [&](std::optional<std::uint64_t> length) {
          send({{"event", "Started"},
                {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
        },
        [&](std::size_t n) { send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); },
        [&] { send({{"event", "Finished"}}); },
    };
    auto status = download_and_install(config_, update, progress, &cancel_);
    if (!status) return reply_later(std::move(reply), Error{status.error()});
    reply_later(std::move(reply), nlohmann::json(nullptr));
  }

  UpdaterHost host_;
  const InstallerConfig config_;
  std::atomic<bool> cancel_{false};
  std::mutex updates_mutex_;
  std::map<std::uint64_t, PendingUpdate> updates_;
  std::uint64_t next_rid_ = 1;
  Workers workers_;  // last: joined before the rest goes
};

}  // namespace

InstallerConfig default_config() {
  InstallerConfig c;
  c.endpoints = {config::kUpdateEndpoint};
  c.pubkey = config::kUpdatePubkey;
  c.current_version = config::kVersion;
  c.arch = build_arch();
  c.extra_ca_file = config::kExtraCaFile;
  return c;
}

std::string user_agent() { return std::string("falavo-updater/") + config::kVersion; }

std::unique_ptr<Updater> make_updater(UpdaterHost host, InstallerConfig config) {
  return std::make_unique<Installer>(std::move(host), std::move(config));
}

}  // namespace updater

std::unique_ptr<Updater> make_updater(UpdaterHost host) {
  return updater::make_updater(std::move(host), updater::default_config());
}

}  // namespace falavo
