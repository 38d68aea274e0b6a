// What the update service says and how the installer reads it: the endpoint
// template, the release object, the platform entry for this machine. Pure
// functions over strings and JSON; the network is in ../http_client.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../result.h"
#include "semver.h"

namespace falavo::updater {

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as the service sent it
  std::optional<nlohmann::json> platforms;
  std::optional<std::string> url;        // top-level, used without `platforms`
  std::optional<std::string> signature;  // top-level, used without `platforms`
  nlohmann::json raw;
};

struct PackageRef {
  std::string url;
  std::string signature;
};

// Unreserved characters stay; every other byte becomes %XX.
std::string percent_encode(std::string_view text);

// Fills the placeholders, percent-encoded forms first, in the order
// current_version, target, arch, bundle_type.
std::string fill_endpoint(std::string_view templ, std::string_view current_version,
                          std::string_view target, std::string_view arch,
                          std::string_view bundle_type);

// RFC 3339 date-time (with the calendar checked).
bool is_rfc3339(std::string_view text);

// How deeply a release answer may nest its arrays and objects.
inline constexpr std::size_t kMaxReleaseDepth = 32;

// Reads a response body as a release; the error text says what was wrong.
// Error texts repeat at most an excerpt of what the service sent.
Result<Release> parse_release(std::string_view body);

// The keys looked up in `platforms`, most specific first.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type);

// The package for this machine: from `platforms` when present, else top level.
Result<PackageRef> select_package(const Release& release, const std::vector<std::string>& keys);

}  // namespace falavo::updater
