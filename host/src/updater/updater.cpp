// The update installer as the host registers it: the compiled-in
// configuration (endpoint, key, version, architecture) handed to the
// Installer of installer.cpp.
#include "updater.h"

#include "falavo_config.h"
#include "installer.h"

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

}  // namespace updater

std::unique_ptr<Updater> make_updater(UpdaterHost host) {
  return updater::make_updater(std::move(host), updater::default_config());
}

}  // namespace falavo
