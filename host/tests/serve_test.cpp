// The answering rule over a small bundle compiled from host/tests/fixtures/bundle.
#include "serve.h"
#include "support/support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace falavo {
// Declared here so the tests can build a Bundle over the table compiled from the fixture
// directory.
const BundleTable& test_bundle_table();
}

namespace {

using falavo::answer;
using falavo::Bundle;

// Passed to answer as the allowed origin and expected back in Access-Control-Allow-Origin on every
// 200.
constexpr char kOrigin[] = "app://localhost";
// A relative path, so fixture reads resolve against the working directory the tests run from.
const std::filesystem::path kFixtures = "host/tests/fixtures/bundle";

// u8path takes the name as UTF-8, so the decomposed "cafe\xCC\x81" name reaches the file system
// byte for byte.
std::vector<unsigned char> fixture(const std::string& relative) {
  return falavo::test::slurp_bytes(kFixtures / std::filesystem::u8path(relative));
}

// Compares names exactly, case included, and returns the first match. It returns "" when the
// header is absent, so a missing header fails against the expected type.
std::string header(const falavo::Response& r, const std::string& name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return "";
}

// One request and the answer expected for it.
struct Case {
  const char* name;
  const char* url;
  const char* method;
  int status;
  const char* type;  // "" for a 404
  const char* file;  // fixture whose bytes make the body; "" for none
};

// The raw and percent-encoded composed é both find the file stored under a decomposed name, while
// a decomposed request is a 404, so the two spellings are distinct lookups. A ".." segment is not
// resolved and gives a 404. "about" falls back to about.html and "docs/" to docs/index.html. The
// index cases name no file, so their bodies are checked in IndexIsTheWholePage.
const Case kCases[] = {
    {"bare origin", "app://localhost", "GET", 200, "text/html", ""},
    {"root", "app://localhost/", "GET", 200, "text/html", ""},
    {"index with query and fragment", "app://localhost/index.html?lang=de#decks", "GET", 200, "text/html", ""},
    {"root with query and fragment", "app://localhost/?x=1#trainer?deck=a1", "GET", 200, "text/html", ""},
    {"percent-encoded composed e-acute", "app://localhost/data/audio/caf%C3%A9.mp3", "GET", 200, "audio/mpeg",
     "data/audio/cafe\xCC\x81.mp3"},  // the fixture's name on disk is decomposed
    {"raw composed e-acute", "app://localhost/data/audio/caf\xC3\xA9.mp3", "GET", 200, "audio/mpeg",
     "data/audio/cafe\xCC\x81.mp3"},
    {"decomposed e-acute is another key", "app://localhost/data/audio/cafe%CC%81.mp3", "GET", 404, "", ""},
    {"directory", "app://localhost/data/flashcards", "GET", 404, "", ""},
    {"directory with slash", "app://localhost/data/flashcards/", "GET", 404, "", ""},
    {"missing file", "app://localhost/data/audio/nope.mp3", "GET", 404, "", ""},
    {"missing file, HEAD", "app://localhost/data/audio/nope.mp3", "HEAD", 404, "", ""},
    {"query does not hide a missing file", "app://localhost/nope.json?index.html", "GET", 404, "", ""},
    {"name + .html", "app://localhost/about", "GET", 200, "text/html", "about.html"},
    {"name + /index.html", "app://localhost/docs/", "GET", 200, "text/html", "docs/index.html"},
    {"json", "app://localhost/data/flashcards/index.json", "GET", 200, "application/json",
     "data/flashcards/index.json"},
    {"js", "app://localhost/js/app.js", "GET", 200, "text/javascript", "js/app.js"},
    {"css", "app://localhost/scss/main.css", "GET", 200, "text/css", "scss/main.css"},
    {"wav", "app://localhost/sounds/ok.wav", "GET", 200, "audio/x-wav", "sounds/ok.wav"},
    {"woff2", "app://localhost/fonts/face.woff2", "GET", 200, "application/font-woff", "fonts/face.woff2"},
    {"svg by extension even when it opens like HTML", "app://localhost/icon.svg", "GET", 200, "image/svg+xml",
     "icon.svg"},
    {"no extension", "app://localhost/LICENSE", "GET", 200, "application/octet-stream", "LICENSE"},
    {"relative path from the page", "app://localhost/scss/../js/app.js", "GET", 404, "", ""},
};

TEST(Serve, AnswersByTheRule) {
  const Bundle bundle(falavo::test_bundle_table());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const falavo::Response r = answer(c.url, c.method, bundle, kOrigin);
    EXPECT_EQ(r.status, c.status);
    // A 404 has no body and no headers at all, not even the origin header.
    if (c.status == 404) {
      EXPECT_TRUE(r.body.empty());
      EXPECT_TRUE(r.headers.empty());
      continue;
    }
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
    // Exactly two headers: Content-Type and the origin header.
    EXPECT_EQ(r.headers.size(), 2u) << "no security-policy or caching headers";
    // An empty file string means the body is not compared.
    if (*c.file != '\0') {
      EXPECT_EQ(r.body, fixture(c.file));
    }
  }
}

// Checks that the root answer carries the fixture page from its title to its closing tag, not just
// a fragment.
TEST(Serve, IndexIsTheWholePage) {
  const Bundle bundle(falavo::test_bundle_table());
  const falavo::Response r = answer("app://localhost/", "GET", bundle, kOrigin);
  const std::string body(r.body.begin(), r.body.end());
  EXPECT_NE(body.find("<title>fixture</title>"), std::string::npos);
  EXPECT_NE(body.find("</html>"), std::string::npos);
}

// HEAD must match GET's status and headers exactly while sending no body.
TEST(Serve, HeadGetsTheHeadersOfGetWithoutTheBody) {
  const Bundle bundle(falavo::test_bundle_table());
  const auto get = answer("app://localhost/sounds/ok.wav", "GET", bundle, kOrigin);
  const auto head = answer("app://localhost/sounds/ok.wav", "HEAD", bundle, kOrigin);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_TRUE(head.body.empty());
  EXPECT_FALSE(get.body.empty());
}

// request_name drops the origin, query and fragment and strips leading and trailing slashes, with
// an empty name becoming index.html. %2F decodes to a real separator. A lone or malformed escape
// stays literal, while an escape that decodes to invalid UTF-8 becomes U+FFFD.
TEST(Serve, RequestName) {
  const std::pair<const char*, const char*> cases[] = {
      {"app://localhost", "index.html"},
      {"app://localhost/", "index.html"},
      {"app://localhost#x", "index.html"},
      {"app://localhost/a/b.json?x#y", "a/b.json"},
      {"app://localhost/a/b/", "a/b"},
      {"app://localhost/a%20b.mp3", "a b.mp3"},
      {"app://localhost/a%2Fb", "a/b"},
      {"app://localhost/%", "%"},
      {"app://localhost/100%25", "100%"},
      {"app://localhost/x%zz", "x%zz"},
      {"app://localhost/x%FFy", "x\xEF\xBF\xBDy"},
      {"/plain/path.js", "plain/path.js"},
  };
  for (const auto& [url, name] : cases) {
    EXPECT_EQ(falavo::request_name(url), name) << url;
  }
}

// Each byte that cannot start or continue a valid sequence gets its own U+FFFD. %C3%28 gives one
// replacement and then keeps "(". The surrogate ED A0 80 gives three replacements and the overlong
// C0 AF gives two.
TEST(Serve, PercentDecodeReplacesInvalidUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"%C3", "\xEF\xBF\xBD"},                          // cut short
      {"%C3%28", "\xEF\xBF\xBD("},                      // bad continuation keeps the next byte
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(falavo::percent_decode(in), out) << in;
  }
}

// A byte signature beats the extension, and leading spaces before <!DOCTYPE still count.
// Extensions match regardless of case. An unknown extension gives text/html, and so does
// "dir.d/file", where the text after the last dot is taken even across a slash. A name with no dot
// gives application/octet-stream. An .svg name is the one case where the extension beats an HTML
// signature.
TEST(Serve, ContentTypeSignatureBeforeExtension) {
  struct TypeCase {
    const char* name;
    std::string bytes;
    const char* type;
  };
  const TypeCase cases[] = {
      {"notes.txt", "  <!DOCTYPE html><p>", "text/html"},
      {"notes.txt", "just words", "text/plain"},
      {"page", "<html>", "text/html"},
      {"blob.bin", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"track.dat", std::string("\xFF\xFB\x90\x00", 4), "audio/mpeg"},
      {"face.ttf", std::string("\x00\x01\x00\x00\x00\x10", 6), "application/font-sfnt"},
      {"face.woff", "wOFF....", "application/font-woff"},
      {"style.CSS", "body{}", "text/css"},
      {"data.jsonld", "{}", "application/ld+json"},
      {"table.csv", "a,b", "text/csv"},
      {"favicon.ico", "....", "image/vnd.microsoft.icon"},
      {"doc.rtf", "{\\rtf1", "application/rtf"},
      {"movie.mp4", "....", "video/mp4"},
      {"mod.mjs", "export {}", "text/javascript"},
      {"unknown.xyz", "bytes", "text/html"},
      {"dir.d/file", "bytes", "text/html"},
      {"Makefile", "all:", "application/octet-stream"},
      {"pic.svg", "<html>", "image/svg+xml"},
  };
  // Byte strings holding NULs are built with explicit lengths, so the vector keeps every byte.
  for (const TypeCase& c : cases) {
    EXPECT_EQ(falavo::content_type(c.name, std::vector<unsigned char>(c.bytes.begin(), c.bytes.end())), c.type)
        << c.name << " / " << c.bytes;
  }
}

}  // namespace
