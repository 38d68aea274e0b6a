// The installer's two operations as plain blocking functions over an explicit
// configuration, so tests can point them at a loopback service, a test key
// and a temporary program file. updater.cpp runs them on worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../http_client.h"
#include "../platform/system.h"
#include "../result.h"
#include "release.h"
#include "updater.h"

namespace falavo::updater {

struct InstallerConfig {
  std::vector<std::string> endpoints;  // templates, HTTPS only
  std::string pubkey;                  // base64 of the public-key file
  std::string current_version;
  std::string target = std::string(update_target());
  std::string arch;
  std::string bundle_type;    // empty: the build records none
  std::string extra_ca_file;  // test builds only
  // The file an install replaces; empty means the running program (running_program_file()).
  std::filesystem::path program_file;
};

// One of the installer's requests over the host's HTTP client; a transport
// failure reads "request: " + libcurl's text for it.
Result<HttpResponse> fetch(const std::string& url, const HttpOptions& options);

// The compiled-in configuration of this build.
InstallerConfig default_config();

std::string user_agent();

// A release found by a check, kept until it is installed or the program ends.
struct PendingUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::json raw;
  PackageRef package;
};

// nullopt when nothing newer exists.
Result<std::optional<PendingUpdate>> check(const InstallerConfig& config,
                                           const std::atomic<bool>* cancel = nullptr);

// The update record the page receives, with its handle.
nlohmann::json update_record(std::uint64_t rid, const PendingUpdate& update);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Download, verify, install. Nothing on disk changes unless every check passed.
Status download_and_install(const InstallerConfig& config, const PendingUpdate& update,
                            const Progress& progress, const std::atomic<bool>* cancel = nullptr);

// The installer with an explicit configuration (make_updater uses default_config()).
std::unique_ptr<Updater> make_updater(UpdaterHost host, InstallerConfig config);

}  // namespace falavo::updater
