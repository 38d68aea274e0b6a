// Semantic version parsing and ordering (see semver.h).
#include "semver.h"

#include <algorithm>
#include <charconv>

namespace falavo::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects any leading zero except in "0" itself. from_chars fails on values above the range of
  // std::uint64_t, which also gives nullopt.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept, e.g. "1..2" gives {"1", "", "2"} and "" gives {""}, so callers can see and
// refuse them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Identifiers of a pre-release or build part; pre-release numbers may not have
// leading zeros, build identifiers may.
std::optional<std::vector<std::string>> parse_idents(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  for (std::string_view id : split(s, '.')) {
    // An empty identifier, whether the whole part or one between dots, fails, as does any
    // character outside [0-9A-Za-z-].
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    if (numeric_strict && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
  }
  return out;
}

int compare_ident(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Numeric identifiers compare by value; strip leading zeros (build metadata may carry them).
    std::string_view x = a, y = b;
    while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
    while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
    // Comparing the length first and then the text orders numbers of any length without converting
    // them: "010" against "9" compares "10" with "9" and gives 1.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_idents(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = compare_ident(a[i], b[i]); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  // When one list is a prefix of the other, the shorter one sorts first, e.g. {"alpha"} before
  // {"alpha", "1"}.
  return a.size() < b.size() ? -1 : 1;
}

template <class T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // `+` is split off first so that a `-` inside the build part is not taken for a pre-release.
  // Then the first `-` starts the pre-release, so later hyphens stay in it: "1.2.3-rc-1+b.01"
  // gives pre {"rc-1"} and build {"b", "01"}.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_idents(rest.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_idents(rest.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::optional<SemVer> parse_release_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return parse_semver(text);
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // Having no pre-release ranks higher.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_idents(a.pre, b.pre)) return c;
  // Unlike the pre-release case, empty build metadata ranks lower, which keeps the order total.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_idents(a.build, b.build);
}

std::string to_string(const SemVer& v) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + std::to_string(...).
  std::string s = std::to_string(v.major);
  s += '.';
  s += std::to_string(v.minor);
  s += '.';
  s += std::to_string(v.patch);
  // Writes the identifiers as they were parsed, so build identifiers keep their leading zeros.
  auto append_ids = [&s](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      s += i == 0 ? lead : '.';
      s += ids[i];
    }
  };
  append_ids('-', v.pre);
  append_ids('+', v.build);
  return s;
}

}  // namespace falavo::updater
