// The dispatcher: exact command names, arguments taken by key and converted
// with the page's invalid-arguments errors, get_app_version, resize_window
// through the window, and open_url's hand-over to the system opener.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "dispatcher.h"
#include "support/support.h"
#include "open_url.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Records what the resize command asked of the window.
class RecordingWindow : public WindowControl {
 public:
  // An empty failure text means every resize succeeds; any other text becomes the Error handed
  // back through done.
  explicit RecordingWindow(std::string failure = "") : failure_(std::move(failure)) {}
  // Records the requested size first and then calls done before returning, so the dispatcher sees
  // the outcome within the same call.
  void resize_physical(std::uint32_t width, std::uint32_t height, std::function<void(Status)> done) override {
    calls.emplace_back(width, height);
    done(failure_.empty() ? ok_status() : Status(Error{failure_}));
  }
  // Each pair is (width, height) in call order; tests compare the whole vector to prove the
  // command ran exactly once, or not at all.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;

 private:
  std::string failure_;
};

// Maps a success to "(resolved)" so an unexpected success shows up as a readable mismatch in
// EXPECT_EQ instead of reaching error() on a resolved result.
std::string error_of(const CommandResult& result) { return result.ok() ? "(resolved)" : result.error(); }

// Name matching is exact, byte for byte: a change of case, a surrounding space, another separator
// style, a prefixed form or an embedded NUL each counts as an unknown name.
TEST(Dispatch, NamesOtherThanTheSevenAreNotFound) {
  test::TempStore data;
  // The last entry is built with an explicit length of 17 (15 letters, the NUL and 'x'), because a
  // plain literal would end at the NUL and equal the real name.
  const std::string names[] = {"",
                               "Get_app_version",
                               "GET_APP_VERSION",
                               "get_app_version ",
                               " read_data_file",
                               "readDataFile",
                               "read-data-file",
                               "plugin:updater|check",
                               std::string("get_app_version\0x", 17)};
  for (const std::string& name : names) {
    // For these short names the error repeats the name unchanged, including the embedded NUL.
    EXPECT_EQ(error_of(data.call(name, json::object())), "Command " + name + " not found");
  }
}

TEST(Dispatch, AnUnknownNameIsRepeatedOnlyInPart) {
  test::TempStore data;
  // "é" is two bytes in UTF-8, so the name is 2 + 1048576 = 1048578 bytes, the count the expected
  // message quotes.
  const std::string name = "é" + std::string(1024 * 1024, 'x');
  const std::string error = error_of(data.call(name, json::object()));
  EXPECT_LT(error.size(), 300u);
  // rfind(…, 0) == 0 is a starts-with test: the message keeps "é" plus 198 'x' (200 bytes), then
  // an ellipsis and the full byte count.
  EXPECT_EQ(error.rfind("Command é" + std::string(198, 'x') + "\u2026 (1048578 bytes) not found", 0), 0u) << error;
}

TEST(Dispatch, AppVersionIgnoresWhateverArgumentsCome) {
  test::TempStore data;
  // Covers null, an array, a string, a number and an object holding keys other commands use; none
  // of them may change the result.
  const json args[] = {json::object(), nullptr, json::array({1, 2}), "text", 5,
                       json{{"filename", 7}, {"width", -1}}};
  for (const json& a : args) {
    CommandResult got = data.call("get_app_version", a);
    ASSERT_TRUE(got.ok()) << got.error();
    // The version comes back as a JSON string, not as a bare value.
    EXPECT_EQ(got.value(), json("0.1.0"));
  }
}

// One argument check: the command, the arguments sent and the exact error text expected.
struct ArgCase {
  const char* command;
  json args;
  const char* error;
};

TEST(Dispatch, ArgumentsThatAreMissingOrMistypedAreRejectedNamingKeyAndCommand) {
  test::TempStore data;
  // Keys are case-sensitive ("Filename" counts as missing), and null arguments behave like an
  // empty object. An optional key such as `unchanged` must still have the right type when present.
  // Numbers are checked in stages: a negative integer gets the non-negative message, any fraction
  // gets the integer message (even -0.5), other types and null get the 32-bit message, and values
  // past 4294967295 name the bound, with a double printed with ".0".
  const ArgCase cases[] = {
      {"read_data_file", json::object(),
       "invalid args `filename` for command `read_data_file`: command read_data_file missing required key filename"},
      {"read_data_file", nullptr,
       "invalid args `filename` for command `read_data_file`: command read_data_file missing required key filename"},
      {"read_data_file", {{"Filename", "app_data.json"}},
       "invalid args `filename` for command `read_data_file`: command read_data_file missing required key filename"},
      {"read_data_file", {{"filename", 5}},
       "invalid args `filename` for command `read_data_file`: expected a string, got the number 5"},
      {"read_data_file", {{"filename", nullptr}},
       "invalid args `filename` for command `read_data_file`: expected a string, got null"},
      {"write_data_file", {{"filename", "app_data.json"}},
       "invalid args `contents` for command `write_data_file`: command write_data_file missing required key contents"},
      {"write_data_file", {{"filename", "app_data.json"}, {"contents", json::object()}},
       "invalid args `contents` for command `write_data_file`: expected a string, got an object"},
      {"write_data_file", {{"filename", "app_data.json"}, {"contents", "{}"}, {"unchanged", "yes"}},
       "invalid args `unchanged` for command `write_data_file`: expected a boolean, got a string"},
      {"open_url", {{"url", true}}, "invalid args `url` for command `open_url`: expected a string, got a boolean"},
      {"http_get", json::object(),
       "invalid args `url` for command `http_get`: command http_get missing required key url"},
      {"http_post", {{"url", "http://127.0.0.1:1/"}},
       "invalid args `body` for command `http_post`: command http_post missing required key body"},
      {"http_post", {{"url", "http://127.0.0.1:1/"}, {"body", json::array()}},
       "invalid args `body` for command `http_post`: expected a string, got an array"},
      {"resize_window", {{"height", 600}},
       "invalid args `width` for command `resize_window`: command resize_window missing required key width"},
      {"resize_window", {{"width", 800}},
       "invalid args `height` for command `resize_window`: command resize_window missing required key height"},
      {"resize_window", {{"width", -1}, {"height", 600}},
       "invalid args `width` for command `resize_window`: expected a non-negative integer, got -1"},
      {"resize_window", {{"width", 1.5}, {"height", 600}},
       "invalid args `width` for command `resize_window`: expected an integer, got 1.5"},
      {"resize_window", {{"width", -0.5}, {"height", 600}},
       "invalid args `width` for command `resize_window`: expected an integer, got -0.5"},
      {"resize_window", {{"width", "800"}, {"height", 600}},
       "invalid args `width` for command `resize_window`: expected an unsigned 32-bit integer, got a string"},
      {"resize_window", {{"width", 800}, {"height", 4294967296}},
       "invalid args `height` for command `resize_window`: expected an unsigned 32-bit integer, got 4294967296, "
       "above 4294967295"},
      {"resize_window", {{"width", 800}, {"height", 1e10}},
       "invalid args `height` for command `resize_window`: expected an unsigned 32-bit integer, got 10000000000.0, "
       "above 4294967295"},
      {"resize_window", {{"width", nullptr}, {"height", 600}},
       "invalid args `width` for command `resize_window`: expected an unsigned 32-bit integer, got null"},
  };
  // A fresh window for each case keeps one case's recorded calls out of the next case's check.
  for (const ArgCase& c : cases) {
    RecordingWindow window;
    // dispatch is called directly so that resize_window finds a window and fails only on its
    // arguments, not on "no main window".
    EXPECT_EQ(error_of(dispatch(c.command, c.args, data.store(), &window)), c.error)
        << c.command << " " << c.args.dump();
    // An empty call list shows the resize never started; for the other commands it holds
    // trivially.
    EXPECT_TRUE(window.calls.empty()) << "the command ran: " << c.args.dump();
  }
}

TEST(Dispatch, ArgumentsAreCheckedBeforeTheCommandRuns) {
  test::TempStore data;
  // The contents is a number, so the write must be rejected during argument conversion.
  CommandResult got = data.call("write_data_file", json{{"filename", "app_data.json"}, {"contents", 5}});
  EXPECT_FALSE(got.ok());
  // An empty store root means not even the directory chain was created before the rejection.
  EXPECT_TRUE(fs::is_empty(data.root())) << "the write went ahead";
}

TEST(ResizeWindow, PassesThePhysicalSizeToTheWindow) {
  test::TempStore data;
  // Both bounds, 0 and 4294967295, are accepted, as are doubles with whole values; key order and
  // extra keys make no difference.
  const std::pair<json, std::pair<std::uint32_t, std::uint32_t>> cases[] = {
      {{{"width", 800}, {"height", 600}}, {800, 600}},
      {{{"width", 0}, {"height", 4294967295u}}, {0, 4294967295u}},
      {{{"width", 800.0}, {"height", 600.0}}, {800, 600}},  // the page's numbers arrive as doubles
      {{{"height", 600}, {"width", 800}, {"depth", "extra keys are ignored"}}, {800, 600}},
  };
  for (const auto& [args, size] : cases) {
    RecordingWindow window;
    CommandResult got = dispatch("resize_window", args, data.store(), &window);
    ASSERT_TRUE(got.ok()) << got.error();
    // A successful resize resolves to JSON null.
    EXPECT_EQ(got.value(), json(nullptr));
    // Exactly one call, with the converted width and height.
    EXPECT_EQ(window.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{size})) << args.dump();
  }
}

TEST(ResizeWindow, ReportsAMissingWindowAndTheWindowsFailure) {
  test::TempStore data;
  json args = {{"width", 800}, {"height", 600}};
  // data.call supplies no window, so the command reports its absence rather than resizing.
  EXPECT_EQ(error_of(data.call("resize_window", args)), "no main window");
  RecordingWindow failing("the window is gone");
  // The window's own failure text comes back with the "resize: " prefix.
  EXPECT_EQ(error_of(dispatch("resize_window", args, data.store(), &failing)), "resize: the window is gone");
}

TEST(OpenUrl, OnlyWebAndMailAddressesAreHandedOver) {
  // Scheme case is ignored. http and https need "//" followed by a non-empty host, and mailto
  // needs text after the colon. Spaces, line breaks, paths, option-like text, other schemes and a
  // leading digit are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://falavo.example/privacy?lang=de", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://FALAVO.EXAMPLE", true},
      {"mailto:ajuda@falavo.example", true},
      {"MailTo:ajuda@falavo.example?subject=Ol%C3%A1", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://falavo.example/", false},
      {"smb://host/share", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"not a url", false},
      {"", false},
      {"https://", false},
      {"https:falavo.example", false},
      {"https:///path", false},
      {"mailto:", false},
      {"https://falavo.example/a b", false},
      {"https://falavo.example/\n--x", false},
      {"1http://x", false},
  };
  for (const auto& [url, allowed] : cases) {
    // An empty refusal means the address may be handed over; otherwise the refusal text is printed
    // with the failure.
    EXPECT_EQ(url_refusal(url).empty(), allowed) << url << ": " << url_refusal(url);
  }
}

// A stand-in for the desktop's opener on PATH: records its arguments, one a
// line, and exits with the status in FAKE_OPENER_STATUS.
class OpenUrlTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fake writes its argument count and then each argument on its own line, prints noise on
    // both output streams so the command must put up with opener chatter, then sleeps and exits as
    // the environment says.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\n"
                                         "printf '%s\\n' \"$#\" \"$@\" > \"" << (dir_ / "args").string() << "\"\n"
                                         "echo noise; echo noise >&2\n"
                                         "sleep \"${FAKE_OPENER_SECONDS:-0}\"\n"
                                         "exit \"${FAKE_OPENER_STATUS:-0}\"\n";
    // Setting owner_all replaces the default mode so the script is executable by this account.
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    // getenv returns null when PATH is unset; the old value is kept so TearDown can put it back.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Prepending the folder makes the fake xdg-open win over any real one found later on PATH.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  // Restores PATH and clears both knobs so no later test inherits the fake's settings.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_OPENER_STATUS");
    unsetenv("FAKE_OPENER_SECONDS");
  }
  std::string recorded_args() { return test::slurp(dir_ / "args"); }
  // Goes through data.call, so the address passes the dispatcher's argument conversion before
  // open_url sees it.
  CommandResult open(const std::string& url) { return data.call("open_url", json{{"url", url}}); }

  // dir is declared before dir_ because members are initialised in declaration order and dir_ is
  // taken from dir.
  test::TempDir dir;
  const fs::path dir_ = dir.path();
  std::string old_path_;
  test::TempStore data;
};

TEST_F(OpenUrlTest, HandsTheAddressOverUnchangedAsTheOnlyArgument) {
  // Shell syntax in an address must reach the opener as plain text.
  const std::string urls[] = {"https://falavo.example/help?lang=pt&x=$(touch%20pwned);`id`|'\"",
                              "mailto:ajuda@falavo.example"};
  for (const std::string& url : urls) {
    CommandResult got = open(url);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), json(nullptr));
    // The leading "1" proves the opener received one argument, not an address split into words or
    // run through a shell.
    EXPECT_EQ(recorded_args(), "1\n" + url + "\n");
  }
  // Checks the working directory for the file that the command substitution would have created,
  // had a shell run it.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenUrlTest, AFailingOpenerIsReported) {
  // The fake exits with 4, and that status must appear in the error.
  setenv("FAKE_OPENER_STATUS", "4", 1);
  EXPECT_EQ(error_of(open("https://falavo.example/")), "open: xdg-open exited with status 4");
}

TEST_F(OpenUrlTest, AnOpenerThatKeepsRunningHoldsTheCallOnlyAFewSeconds) {
  // Like xdg-open running a browser in the foreground until it quits.
  setenv("FAKE_OPENER_SECONDS", "8", 1);
  auto start = std::chrono::steady_clock::now();
  CommandResult got = open("https://falavo.example/");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.ok()) << got.error();
  // The fake records its arguments before sleeping, so they are already in place when the call
  // returns.
  EXPECT_EQ(recorded_args(), "1\nhttps://falavo.example/\n");
  EXPECT_GE(waited, std::chrono::seconds(4));
  // The 30-second upper bound leaves room for slow machines.
  EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST_F(OpenUrlTest, ARefusedAddressNeverReachesTheOpener) {
  CommandResult got = open("file:///etc/passwd");
  ASSERT_FALSE(got.ok());
  // The refusal carries the "open: " prefix like the opener's own failures.
  EXPECT_EQ(got.error().rfind("open: ", 0), 0u) << got.error();
  // No args file means the fake was never started.
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(OpenUrlTest, AMissingOpenerIsReported) {
  // PATH now holds only the temporary folder, and the script is removed, so no xdg-open can be
  // found at all.
  setenv("PATH", dir_.c_str(), 1);
  fs::remove(dir_ / "xdg-open");
  // The start failure reports the system error text together with its number.
  EXPECT_EQ(error_of(open("https://falavo.example/")),
            "open: could not start xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace falavo
