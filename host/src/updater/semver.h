// Semantic versions for the update check: strict parsing and the total order
// the installer compares releases by (core numbers, then pre-release, then
// build metadata as a final tie-break). Pure; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace falavo::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD], no leading zeros in numbers; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

// What a release's version text means to the installer: leading `v` characters
// are dropped before parsing.
std::optional<SemVer> parse_release_version(std::string_view text);

// -1, 0 or 1. A version with a pre-release sorts before the same version
// without one; build metadata only breaks ties that precedence leaves.
int compare_semver(const SemVer& a, const SemVer& b);

std::string to_string(const SemVer& v);

}  // namespace falavo::updater
