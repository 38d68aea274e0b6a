// The installer's pure parts: version order, endpoint filling, release
// reading and the choice of the package for this machine.
#include <gtest/gtest.h>

#include "text.h"
#include "updater/release.h"
#include "updater/semver.h"

namespace falavo::updater {
namespace {

// compare_semver gives -1, 0 or 1, and each case is also checked reversed, so the order must be
// antisymmetric. A pre-release decides before build metadata, so 1.0.0-rc.1+zzz stays below 1.0.0.
// Build identifiers compare numerically, so build.2 comes before build.10.
TEST(SemVer, OrdersReleasesLikeTheInstaller) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.0", 1},
      {"0.1.0", "0.1.0", 0},
      {"0.0.9", "0.1.0", -1},
      {"1.10.0", "1.9.0", 1},  // numeric, not text, order
      {"2.0.0", "1.99.99", 1},
      {"0.1.1", "0.1.0", 1},
      {"1.0.0-beta", "1.0.0", -1},  // a pre-release comes before its release
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric identifiers first
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.2", "1.0.0", 1},  // build metadata only breaks the tie
      {"1.0.0+build.2", "1.0.0+build.10", -1},
      {"1.0.0-rc.1+zzz", "1.0.0", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_semver(*b, *a), -c.expected) << c.b << " vs " << c.a;
  }
}

// Each accepted version prints back through to_string exactly as written, pre-release and build
// included. Refused forms include missing or extra numeric parts and leading zeros in a number or
// numeric pre-release identifier. Also refused are empty identifiers, a trailing - or +,
// characters other than letters, digits and hyphens, a v prefix and surrounding spaces.
TEST(SemVer, ParsesOnlyWellFormedVersions) {
  for (const char* good : {"0.1.0", "10.20.30", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85"}) {
    auto v = parse_semver(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(to_string(*v), good);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "1.2.3-a$", "a.b.c", "v1.2.3", " 1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
  // Unlike parse_semver, parse_release_version strips leading v characters; vv2.0.0 shows that it
  // strips more than one.
  auto v = parse_release_version("vv2.0.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_string(*v), "2.0.0");
}

// fill_endpoint takes the template, running version, target, architecture and bundle type. An
// empty bundle type does no harm in the first call because that template has no {{bundle_type}}.
// In the second call the version's + becomes %2B and its space %20.
TEST(Endpoint, FillsPlaceholdersInOrder) {
  const char* templ = "https://s.example/api/updates/check?current_version={{current_version}}&target={{target}}&arch={{arch}}";
  EXPECT_EQ(fill_endpoint(templ, "0.1.0", "linux", "x86_64", ""),
            "https://s.example/api/updates/check?current_version=0.1.0&target=linux&arch=x86_64");
  // The running version is percent-encoded; encoded placeholders are filled too.
  EXPECT_EQ(fill_endpoint("https://s.example/%7B%7Btarget%7D%7D/{{arch}}?v={{current_version}}&b={{bundle_type}}",
                          "1.0.0-rc.1+b 2", "linux", "x86_64", "tgz"),
            "https://s.example/linux/x86_64?v=1.0.0-rc.1%2Bb%202&b=tgz");
}

// Accepted: lowercase t and z, a space as separator, fractions of a second, second 60 and 29
// February of a leap year. Refused: a bare date, no zone, month 13, 29 February 2023, hour 24, a
// dot without digits and an offset without its colon.
TEST(Rfc3339, AcceptsDateTimesAndRejectsTheRest) {
  for (const char* good : {"2026-01-15T10:20:30Z", "2026-01-15t10:20:30.123+01:00", "2024-02-29T23:59:60-05:30",
                           "2026-01-15 10:20:30z"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  for (const char* bad : {"", "2026-01-15", "2026-01-15T10:20:30", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                          "2026-01-15T24:00:00Z", "2026-01-15T10:20:30.Z", "2026-01-15T10:20:30+0100",
                          "yesterday"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

// Each body either reads with version 0.2.0 or fails with exactly the message listed. The package
// may sit under platforms or at the top level, and name, with a leading v, serves when version is
// absent.
TEST(Release, ReadsWhatTheServiceSends) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // nullptr: it reads
  };
  const Case cases[] = {
      {"platforms", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})", nullptr},
      {"top-level package", R"({"version":"0.2.0","url":"https://x/p","signature":"s"})", nullptr},
      {"name instead of version", R"({"name":"v0.2.0","url":"https://x/p","signature":"s"})", nullptr},
      {"valid pub_date", R"({"version":"0.2.0","pub_date":"2026-01-01T00:00:00Z","url":"https://x/p","signature":"s"})", nullptr},
      {"not JSON", "<html>", "the update response is not valid JSON"},
      {"not an object", "[1]", "the update response is not a JSON object"},
      {"no version", R"({"url":"https://x/p","signature":"s"})", "the `version` field was not set on the updater response"},
      {"bad version", R"({"version":"0.2","url":"https://x/p","signature":"s"})", "the `version` field is not a semantic version: 0.2"},
      {"bad pub_date", R"({"version":"0.2.0","pub_date":"soon","url":"https://x/p","signature":"s"})", "the `pub_date` field is not an RFC 3339 date and time"},
      {"no url", R"({"version":"0.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"0.2.0","url":"https://x/p"})", "the `signature` field was not set on the updater response"},
      {"relative url", R"({"version":"0.2.0","url":"/p","signature":"s"})", "the `url` field is not an absolute URL: /p"},
  };
  for (const auto& c : cases) {
    auto r = parse_release(c.body);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(to_string(r.value().version), "0.2.0") << c.name;
    }
  }
}

// nested_deeper_than counts open brackets outside JSON strings, so 32 levels pass and 33 fail.
// Brackets inside a string are ignored, even after an escaped quote there. Unclosed braces count
// too, so 200 of them are too deep even though the text is not JSON.
TEST(Release, RefusesAnswersNestedTooDeeply) {
  const std::pair<std::string, bool> depths[] = {
      {"{}", false},
      {std::string(32, '[') + std::string(32, ']'), false},
      {std::string(33, '[') + std::string(33, ']'), true},
      {"{\"a\":\"" + std::string(100, '[') + "\"}", false},  // inside a string
      {"{\"a\":\"\\\"" + std::string(100, '{') + "\"}", false},  // after an escaped quote
      {std::string(200, '{'), true},  // not even valid JSON
  };
  for (const auto& [text, deep] : depths) EXPECT_EQ(nested_deeper_than(text, kMaxReleaseDepth), deep) << text;

  // With 100000 levels of arrays under notes, parse_release reports the depth. It does not report
  // the missing url or signature.
  const std::string nested = "{\"version\":\"0.2.0\",\"notes\":" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
  auto r = parse_release(nested);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the update response is nested deeper than 32 levels");
}

// Both bodies carry a 10 MiB value that must be refused: a version that is not semantic, and a url
// that is not absolute. The error stays under 400 characters and gives the value's length instead:
// 10 * 1024 * 1024 = 10485760 bytes.
TEST(Release, ErrorsRepeatOnlyAnExcerptOfWhatWasSent) {
  const std::string huge(10 * 1024 * 1024, 'x');
  for (const std::string& body : {"{\"version\":\"" + huge + "\"}",
                                  "{\"version\":\"0.2.0\",\"url\":\"" + huge + "\",\"signature\":\"s\"}"}) {
    auto r = parse_release(body);
    ASSERT_FALSE(r.ok());
    EXPECT_LT(r.error().size(), 400u);
    EXPECT_NE(r.error().find(std::to_string(huge.size()) + " bytes"), std::string::npos) << r.error();
  }
}

// The version parses from v2.0.0, while raw keeps the object as sent, including the original
// version text and the unknown extra field.
TEST(Release, KeepsNotesDateAndTheWholeObject) {
  auto r = parse_release(R"({"version":"v2.0.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
                             "url":"https://x/p","signature":"s","extra":[1]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().notes, "n");
  EXPECT_EQ(r.value().pub_date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(r.value().raw["extra"], nlohmann::json::array({1}));
  EXPECT_EQ(r.value().raw["version"], "v2.0.0");
}

// platform_keys lists the keys to try in order. With a bundle type, os-arch-bundle comes first and
// then plain os-arch.
TEST(Release, PicksThePackageForThisMachine) {
  auto keys = platform_keys("linux", "x86_64", "");
  ASSERT_EQ(keys, std::vector<std::string>{"linux-x86_64"});
  EXPECT_EQ(platform_keys("linux", "x86_64", "tgz"), (std::vector<std::string>{"linux-x86_64-tgz", "linux-x86_64"}));

  auto release = parse_release(R"({"version":"0.2.0","platforms":{
      "darwin-aarch64":{"url":"https://x/mac","signature":"m"},
      "linux-x86_64":{"url":"https://x/linux","signature":"l"}}})");
  ASSERT_TRUE(release);
  auto pkg = select_package(release.value(), keys);
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(pkg.value().url, "https://x/linux");
  EXPECT_EQ(pkg.value().signature, "l");

  // There is no linux-x86_64-tgz entry, so select_package falls back to the next key.
  auto typed = select_package(release.value(), {"linux-x86_64-tgz", "linux-x86_64"});
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed.value().url, "https://x/linux");

  auto other = parse_release(R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x/m","signature":"m"}}})");
  ASSERT_TRUE(other);
  auto missing = select_package(other.value(), keys);
  ASSERT_FALSE(missing);
  // The error lists the keys tried as a JSON array.
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");

  // Without a platforms object, the top-level url and signature are taken as the package for these
  // keys.
  auto top = parse_release(R"({"version":"0.2.0","url":"https://x/top","signature":"t"})");
  ASSERT_TRUE(top);
  auto top_pkg = select_package(top.value(), keys);
  ASSERT_TRUE(top_pkg);
  EXPECT_EQ(top_pkg.value().url, "https://x/top");
}

}  // namespace
}  // namespace falavo::updater
