// Endpoint filling, release parsing and platform selection (see release.h).
#include "release.h"

#include <array>
#include <string>

#include "../text.h"

namespace falavo::updater {
namespace {

// pos moves past the inserted text, so a replacement that contains `from` is not expanded again:
// replacing "ab" with "abab" in "ab" gives "abab" and stops.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

// Reads exactly n decimal digits at pos. It gives false when they run past the end or meet a
// non-digit, and `out` may then hold a partial value.
bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A missing key and a value of another JSON type both give nullopt; numbers and other values are
// not converted.
std::optional<std::string> text_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_absolute_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : url.substr(0, colon)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return url.size() > colon + 3;
}

}  // namespace

// Bytes are read as unsigned char, so each byte of a multi-byte character is encoded on its own as
// `%` and two upper-case hex digits, e.g. "1.0.0+b" gives "1.0.0%2Bb".
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Only the version is percent-encoded; target, arch and bundle_type go in as given. The
// percent-encoded forms of the braces are replaced first, so a template that was itself
// URL-encoded is filled as well.
std::string fill_endpoint(std::string_view templ, std::string_view current_version,
                          std::string_view target, std::string_view arch,
                          std::string_view bundle_type) {
  std::string url(templ);
  std::string version = percent_encode(current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 8> steps{{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", target},
      {"%7B%7Barch%7D%7D", arch},
      {"%7B%7Bbundle_type%7D%7D", bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", target},
      {"{{arch}}", arch},
      {"{{bundle_type}}", bundle_type},
  }};
  for (auto [from, to] : steps) replace_all(url, from, to);
  return url;
}

bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.frac](Z|z|(+|-)HH:MM)
  int year, month, day, hour, minute, second;
  // digits_at checks its own bounds, and the size test comes before any direct index. A length of
  // at least 20 covers the fixed 19 characters plus one for the zone, so every index up to 19 is
  // in range.
  if (!digits_at(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2, month) ||
      s[7] != '-' || !digits_at(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits_at(s, 11, 2, hour) || s[13] != ':' || !digits_at(s, 14, 2, minute) || s[16] != ':' ||
      !digits_at(s, 17, 2, second)) {
    return false;
  }
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  // Gregorian rule: February has 29 days in years divisible by 4, except centuries not divisible
  // by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = days[month - 1] + (month == 2 && leap ? 1 : 0);
  // A second of 60 allows for a leap second.
  if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60) return false;
  std::size_t pos = 19;
  // The fraction is optional, but a dot must be followed by at least one digit.
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  int oh, om;
  // The offset must be exactly sign, HH, `:`, MM and end the string, with hours up to 23 and
  // minutes up to 59.
  return (s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && digits_at(s, pos + 1, 2, oh) &&
         s[pos + 3] == ':' && digits_at(s, pos + 4, 2, om) && oh <= 23 && om <= 59;
}

Result<Release> parse_release(std::string_view body) {
  // The parsed answer is copied and kept; a deeply nested one would overflow
  // the stack of the check's thread.
  if (nested_deeper_than(body, kMaxReleaseDepth)) {
    return Error{"the update response is nested deeper than " + std::to_string(kMaxReleaseDepth) + " levels"};
  }
  // With exceptions off, invalid JSON gives a discarded value instead of throwing.
  nlohmann::json raw = nlohmann::json::parse(body, nullptr, false);
  if (raw.is_discarded()) return Error{"the update response is not valid JSON"};
  if (!raw.is_object()) return Error{"the update response is not a JSON object"};

  Release r;
  auto version_text = text_field(raw, "version");
  // "name" stands in for "version" when that key is missing or not a string.
  if (!version_text) version_text = text_field(raw, "name");
  if (!version_text) return Error{"the `version` field was not set on the updater response"};
  auto version = parse_release_version(*version_text);
  if (!version) return Error{"the `version` field is not a semantic version: " + excerpt(*version_text)};
  r.version = std::move(*version);

  r.notes = text_field(raw, "notes");
  // A null pub_date counts as absent; any other value that is not an RFC 3339 string fails the
  // whole parse.
  if (auto it = raw.find("pub_date"); it != raw.end() && !it->is_null()) {
    if (!it->is_string() || !is_rfc3339(it->get<std::string>())) {
      return Error{"the `pub_date` field is not an RFC 3339 date and time"};
    }
    r.pub_date = it->get<std::string>();
  }
  // With `platforms` present, the top-level url and signature are not read and stay empty. Without
  // it, both must be present, and the signature is checked before the form of the url.
  if (auto it = raw.find("platforms"); it != raw.end() && !it->is_null()) {
    if (!it->is_object()) return Error{"the `platforms` field is not an object"};
    r.platforms = *it;
  } else {
    r.url = text_field(raw, "url");
    if (!r.url) return Error{"the `url` field was not set on the updater response"};
    r.signature = text_field(raw, "signature");
    if (!r.signature) return Error{"the `signature` field was not set on the updater response"};
    if (!is_absolute_url(*r.url)) return Error{"the `url` field is not an absolute URL: " + excerpt(*r.url)};
  }
  r.raw = std::move(raw);
  return r;
}

// Example: "linux", "x86_64" and "appimage" give {"linux-x86_64-appimage", "linux-x86_64"}; an
// empty bundle_type gives only the second key.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::string_view bundle_type) {
  std::string base = std::string(target) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (!bundle_type.empty()) keys.push_back(base + "-" + std::string(bundle_type));
  keys.push_back(base);
  return keys;
}

Result<PackageRef> select_package(const Release& release, const std::vector<std::string>& keys) {
  // A Release from parse_release without `platforms` always has url and signature set, so both
  // dereferences hold for it.
  if (!release.platforms) return PackageRef{*release.url, *release.signature};
  for (const std::string& key : keys) {
    auto it = release.platforms->find(key);
    // The first key found decides the result: a found but malformed entry is an error, not a
    // fall-through to the next key.
    if (it == release.platforms->end()) continue;
    if (!it->is_object()) return Error{"the `platforms` entry `" + excerpt(key) + "` is not an object"};
    auto url = text_field(*it, "url");
    if (!url) return Error{"the `url` field was not set on the updater response"};
    auto signature = text_field(*it, "signature");
    if (!signature) return Error{"the `signature` field was not set on the updater response"};
    if (!is_absolute_url(*url)) return Error{"the `url` field is not an absolute URL: " + excerpt(*url)};
    return PackageRef{*url, *signature};
  }
  // Lists the keys tried, quoted, as in ["a", "b"].
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return Error{"None of the fallback platforms `" + list +
               "` were found in the response `platforms` object"};
}

}  // namespace falavo::updater
