// Check and install (see installer.h): the endpoint loop, the version
// comparison, the download with progress, the signature check and the
// replacement of the program file.
#include "installer.h"

#include <span>

#include "../platform/system.h"
#include "fetch.h"
#include "package.h"
#include "signature.h"

namespace falavo::updater {
namespace {

constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

}  // namespace

Result<std::optional<PendingUpdate>> check(const InstallerConfig& config,
                                           const std::atomic<bool>* cancel) {
  auto current = parse_semver(config.current_version);
  if (!current) return Error{"the running version is not a semantic version: " + config.current_version};
  for (const std::string& endpoint : config.endpoints) {
    if (!endpoint.starts_with("https://")) return Error{"update endpoints must use HTTPS: " + endpoint};
  }

  std::optional<std::string> remembered;
  std::optional<Release> release;
  for (const std::string& endpoint : config.endpoints) {
    std::string url = fill_endpoint(endpoint, config.current_version, config.target, config.arch,
                                    config.bundle_type);
    FetchOptions options;
    options.accept = "application/json";
    options.user_agent = user_agent();
    options.extra_ca_file = config.extra_ca_file;
    options.timeout_seconds = 60;
    options.cancel = cancel;
    auto response = fetch(url, options);
    if (!response) {
      remembered = response.error();
      continue;
    }
    long status = response.value().status;
    if (status == 204) return std::optional<PendingUpdate>{};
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

  if (compare_semver(release->version, *current) <= 0) return std::optional<PendingUpdate>{};
  auto package = select_package(*release, platform_keys(config.target, config.arch, config.bundle_type));
  if (!package) return Error{package.error()};
  PendingUpdate update{config.current_version, to_string(release->version), release->pub_date,
                       release->notes, release->raw, package.value()};
  return std::optional<PendingUpdate>(std::move(update));
}

nlohmann::json update_record(std::uint64_t rid, const PendingUpdate& update) {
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
  FetchOptions options;
  options.accept = "application/octet-stream";
  options.user_agent = user_agent();
  options.extra_ca_file = config.extra_ca_file;
  options.https_only = false;  // the signature, not the transport, vouches for the package
  options.cancel = cancel;
  options.on_start = progress.started;
  options.on_chunk = progress.chunk;
  auto response = fetch(update.package.url, options);
  if (!response) return Error{response.error()};
  long status = response.value().status;
  if (status < 200 || status > 299) {
    return Error{"Download request failed with status: " + std::to_string(status)};
  }
  if (progress.finished) progress.finished();

  const std::string& body = response.value().body;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (auto s = verify_package(bytes, update.package.signature, config.pubkey); !s) return s;

  std::filesystem::path target = config.program_file.empty() ? running_program_file() : config.program_file;
  if (target.empty()) return Error{"install: cannot find the running program's file"};
  return install_package(bytes, target);
}

}  // namespace falavo::updater
