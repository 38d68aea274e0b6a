// Check and install (see installer.h): the endpoint loop, the version
// comparison, the download with progress, the signature check and the
// replacement of the program file; and the Installer that runs them for the
// page, each operation on a worker thread of its own (workers.h), with replies
// and progress messages posted back to the main thread. Found updates are
// kept under their handles for the rest of the run.
#include "installer.h"

#include <map>
#include <mutex>
#include <span>
#include <variant>

#include "../bridge.h"
#include "../platform/system.h"
#include "../workers.h"
#include "package.h"
#include "signature.h"

namespace falavo::updater {
namespace {

// The error when no endpoint yields a release and none recorded an error, for example when all
// answered non-2xx or the list is empty.
constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

// What both of the installer's requests share.
HttpOptions request_options(const InstallerConfig& config, std::string accept, const std::atomic<bool>* cancel) {
  // The release check and the package download both start from these: HTTPS only, at most 10
  // redirects, a 512 MiB body limit and the installer's cancel flag.
  HttpOptions options;
  options.accept = std::move(accept);
  options.user_agent = user_agent();
  options.extra_ca_file = config.extra_ca_file;
  options.https_only = true;
  options.max_redirects = 10;
  options.max_body_bytes = std::size_t{512} << 20;
  options.cancel = cancel;
  return options;
}

}  // namespace

// http_request yields either a response with any status or a failure. Only the failure becomes an
// error, and it names the size limit when the body was too big.
Result<HttpResponse> fetch(const std::string& url, const HttpOptions& options) {
  std::variant<HttpResponse, HttpFailure> outcome = http_request(url, options);
  if (auto* response = std::get_if<HttpResponse>(&outcome)) return std::move(*response);
  const auto& failure = std::get<HttpFailure>(outcome);
  if (failure.too_big) {
    return Error{"request: the response is larger than " + std::to_string(options.max_body_bytes) + " bytes"};
  }
  return Error{"request: " + failure.code_text};
}

Result<std::optional<PendingUpdate>> check(const InstallerConfig& config,
                                           const std::atomic<bool>* cancel) {
  // The running version must parse, because any release found is compared against it.
  auto current = parse_semver(config.current_version);
  if (!current) return Error{"the running version is not a semantic version: " + config.current_version};
  for (const std::string& endpoint : config.endpoints) {
    // Every endpoint is checked before any request, so one non-HTTPS template fails the whole
    // check, even if an earlier endpoint would have answered.
    if (!endpoint.starts_with("https://")) return Error{"update endpoints must use HTTPS: " + endpoint};
  }

  std::optional<std::string> remembered;
  std::optional<Release> release;
  for (const std::string& endpoint : config.endpoints) {
    std::string url = fill_endpoint(endpoint, config.current_version, config.target, config.arch,
                                    config.bundle_type);
    HttpOptions options = request_options(config, "application/json", cancel);
    options.timeout_seconds = 60;
    auto response = fetch(url, options);
    if (!response) {
      // Only the latest transport or parse error is kept, and a later success discards it.
      remembered = response.error();
      continue;
    }
    long status = response.value().status;
    // A 204 from any endpoint ends the search at once with no update, and the remaining endpoints
    // are not tried.
    if (status == 204) return std::optional<PendingUpdate>{};
    // Other non-2xx statuses move on without recording an error. Example: endpoint A times out and
    // B answers 404, so the check fails with A's request error; if both answered 404, it fails
    // with kNoRelease.
    if (status < 200 || status > 299) continue;
    auto parsed = parse_release(response.value().body);
    if (!parsed) {
      remembered = parsed.error();
      continue;
    }
    release = std::move(parsed).value();
    break;
  }
  if (!release) return Error{remembered.value_or(kNoRelease)};

  // A release equal to or older than the running version is no update.
  if (compare_semver(release->version, *current) <= 0) return std::optional<PendingUpdate>{};
  // A newer release without a package for this platform is an error, not an absent update.
  auto package = select_package(*release, platform_keys(config.target, config.arch, config.bundle_type));
  if (!package) return Error{package.error()};
  PendingUpdate update{config.current_version, to_string(release->version), release->pub_date,
                       release->notes, release->raw, package.value()};
  return std::optional<PendingUpdate>(std::move(update));
}

nlohmann::json update_record(std::uint64_t rid, const PendingUpdate& update) {
  // A missing date or missing notes are sent as JSON null.
  auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
  return {{"rid", rid},
          {"currentVersion", update.current_version},
          {"version", update.version},
          {"date", opt(update.date)},
          {"body", opt(update.body)},
          {"rawJson", update.raw}};
}

Status download_and_install(const InstallerConfig& config, const PendingUpdate& update,
                            const Progress& progress, const std::atomic<bool>* cancel) {
  HttpOptions options = request_options(config, "application/octet-stream", cancel);
  options.https_only = false;  // the signature, not the transport, vouches for the package
  options.on_start = progress.started;
  options.on_chunk = progress.chunk;
  auto response = fetch(update.package.url, options);
  if (!response) return Error{response.error()};
  long status = response.value().status;
  if (status < 200 || status > 299) {
    return Error{"Download request failed with status: " + std::to_string(status)};
  }
  // Finished is reported once the whole body has arrived with a 2xx status, before the signature
  // is checked.
  if (progress.finished) progress.finished();

  const std::string& body = response.value().body;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  // The signature is checked against the configured public key before the program file is touched.
  if (auto s = verify_package(bytes, update.package.signature, config.pubkey); !s) return s;

  std::filesystem::path target = config.program_file.empty() ? running_program_file() : config.program_file;
  if (target.empty()) return Error{"install: cannot find the running program's file"};
  return install_package(bytes, target);
}

namespace {

// Handles arrive as JSON numbers; any non-negative integer is one.
bool is_handle(const nlohmann::json& v) {
  // Integers stored as signed are accepted when non-negative. Floats, strings and negative numbers
  // are rejected.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

class Installer final : public Updater {
 public:
  // workers_ is built from host_.post_to_main. This works because host_ is declared, and so
  // constructed, before workers_.
  Installer(UpdaterHost host, InstallerConfig config)
      : host_(std::move(host)), config_(std::move(config)), workers_(host_.post_to_main) {}

  // The workers are joined after this; a running transfer ends at its next progress call.
  ~Installer() override { cancel_.store(true); }

  void handle(std::string_view operation, const nlohmann::json& args,
              std::function<void(CommandResult)> reply) override {
    if (operation == "check") {
      start([this, reply = std::move(reply)]() mutable { run_check(std::move(reply)); });
    } else if (operation == "download_and_install") {
      // find is only called on an object. Any other args, or a rid that is missing, negative or
      // not an integer, are rejected.
      auto rid = args.is_object() ? args.find("rid") : args.end();
      if (!args.is_object() || rid == args.end() || !is_handle(*rid)) {
        // Immediate errors also go through reply_later, so reply always runs from a posted task
        // and never inside handle.
        reply_later(std::move(reply),
                    Error{"invalid args `rid` for command `download_and_install`: a number is required"});
        return;
      }
      const auto on_event = args.find("onEvent");
      const std::optional<std::uint64_t> channel = on_event != args.end() ? channel_id(*on_event) : std::nullopt;
      // The update is copied out under the lock, so the worker owns its own copy even if the map
      // changes meanwhile.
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

  // Runs reply on the main thread through post_to_main. Every answer goes this way, both from
  // handle and from the workers.
  void reply_later(std::function<void(CommandResult)> reply, CommandResult result) {
    host_.post_to_main([reply = std::move(reply), result = std::move(result)]() mutable {
      reply(std::move(result));
    });
  }

  // Returns a copy rather than a reference, so the caller needs no lock once it returns.
  std::optional<PendingUpdate> find(std::uint64_t rid) {
    std::lock_guard lock(updates_mutex_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) return std::nullopt;
    return it->second;
  }

  void run_check(std::function<void(CommandResult)> reply) {
    auto result = check(config_, &cancel_);
    if (!result) return reply_later(std::move(reply), Error{result.error()});
    // JSON null tells the page that nothing newer exists.
    if (!result.value()) return reply_later(std::move(reply), nlohmann::json(nullptr));
    std::uint64_t rid;
    {
      // The handle is taken and the update stored under one lock, so two checks finishing together
      // get different handles. The first handle is 1.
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
      // Without an onEvent channel, progress messages are dropped.
      if (!channel) return;
      host_.post_to_main([send_on_channel = host_.send_on_channel, id = *channel, message = std::move(message)] {
        send_on_channel(id, message);
      });
    };
    // The callbacks capture send by reference. This holds because download_and_install runs to
    // completion inside this call.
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
    // Success answers with JSON null, and only after the install has finished.
    reply_later(std::move(reply), nlohmann::json(nullptr));
  }

  UpdaterHost host_;
  const InstallerConfig config_;
  // One flag shared by all operations. The destructor sets it, and that stops every running check
  // and download.
  std::atomic<bool> cancel_{false};
  // Guards updates_ and next_rid_, which several threads reach: checks write them and handle reads
  // them.
  std::mutex updates_mutex_;
  std::map<std::uint64_t, PendingUpdate> updates_;
  std::uint64_t next_rid_ = 1;
  Workers workers_;  // last: joined before the rest goes
};

}  // namespace

std::unique_ptr<Updater> make_updater(UpdaterHost host, InstallerConfig config) {
  return std::make_unique<Installer>(std::move(host), std::move(config));
}

}  // namespace falavo::updater
