// A fold writes the learner's file exactly as the page's own JSON.stringify
// would write the same value: each case is a file and an answer's changes
// posted as the page posts them, folded by the host and compared byte for byte
// with what the JavaScript engine (node) makes of the same file and changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "page_calls.h"
#include "page_json.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::put;
using test::slurp;

// The file after the changes, as the page's JavaScript writes it.
constexpr char kNodeFold[] = R"JS(
const fs = require('fs');
const value = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
for (const change of JSON.parse(fs.readFileSync(process.argv[3], 'utf8'))) {
  let place = value;
  const last = change.path.length - 1;
  for (const key of change.path.slice(0, last)) {
    if (place[key] === null || typeof place[key] !== 'object' || Array.isArray(place[key])) place[key] = {};
    place = place[key];
  }
  if ('value' in change) place[change.path[last]] = change.value; else delete place[change.path[last]];
}
process.stdout.write(JSON.stringify(value));
)JS";

// Writes the script, file and changes into dir, runs node on them and returns its stdout. An empty
// result means node gave no output, whatever the reason.
std::string node_fold(const fs::path& dir, const std::string& file, const std::string& changes) {
  put(dir / "script.js", kNodeFold);
  put(dir / "file.json", file);
  put(dir / "changes.json", changes);
  const std::string command = "node " + (dir / "script.js").string() + " " + (dir / "file.json").string() + " " +
                              (dir / "changes.json").string();
  // The unique_ptr closes the pipe through pclose on return, which also waits for node to exit.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  // Reads until fread returns 0. If popen failed, pipe is null, the loop never runs and out stays
  // empty.
  for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

TEST(PageJson, AFoldWritesTheFileAsThePageWould) {
  struct Case {
    const char* name;
    const char* file;
    const char* changes;
  };
  // Each file is written raw, so its duplicate keys, unusual numbers and lone surrogates must come
  // out as JavaScript prints them after the fold, not as the host first stored them.
  const Case cases[] = {
      {"answers keep the order found, new keys last",
       R"({"word_progress":{"Por favor":{"lvl":1,"next":5}},"fv_session:a1:10:flash":{"cardIds":["Por favor"],"history":[],"ignore":[]},"fv_deck_order":{"z":1,"a":0}})",
       R"([{"path":["word_progress","Bom dia"],"value":{"lvl":1,"next":1765000000}},{"path":["word_progress","Boa tarde"],"value":{"lvl":0,"next":1765000060}},{"path":["word_progress","Olá"],"value":{"lvl":2,"next":1765000120}},{"path":["word_progress","Por favor"],"value":{"next":7,"lvl":2}},{"path":["fv_session:a1:10:flash"],"value":{"ignore":[],"history":["Olá"],"cardIds":["Olá","Por favor"]}}])"},
      {"numbers as JavaScript prints them",
       R"({"ratio":5e-7,"z":1,"a":2,"ints":[0,-0,1,-1,100,1e2,9007199254740991,9007199254740992,9007199254740993,18446744073709551616,123456789012345678901234],"fractions":[0.1,0.30000000000000004,1.5,-2.25,3.0,1e-7,0.000001,0.0000012345,1.2345e-7,123e-20,-0.0],"exponents":[1e21,1e20,999999999999999999999,1.5e300,2E+5,1e-400,1e400,-1e400,5e-324,1.7976931348623157e308,2.5e-6]})",
       R"([{"path":["n"],"value":[5e-7,-0,1e21,0.1,12345678901234567890,-7.0e-7]}])"},
      {"strings, lone surrogates included",
       R"({"lone":"\ud800","low":"x\udc00","pair":"\ud83d\ude00","ctl":"\u0000\u001f\b\f\n\r\t\"\\\/","uni":"Olá € \u2028 \u007f é","k\u00e9y":1})",
       R"([{"path":["word_progress","Olá \"x\""],"value":{"lvl":1,"next":2}}])"},
      {"keys that are array indices come first",
       R"({"b":1,"10":2,"2":3,"01":4,"-1":5,"4294967295":6,"4294967294":7,"word_progress":{"b":1,"0":2}})",
       R"([{"path":["3"],"value":8},{"path":["word_progress","1"],"value":9}])"},
      {"a repeated key keeps its first place and last value; a removed one comes back last",
       R"({"b":1,"a":2,"b":3,"c":{"x":1,"y":2,"x":3}})",
       R"([{"path":["a"]},{"path":["a"],"value":4},{"path":["c","x"]},{"path":["c","x"],"value":5}])"},
      {"a place that is not an object becomes one",
       R"({"word_progress":[1],"x":{"y":{"z":1}}})",
       R"([{"path":["word_progress","w"],"value":{"lvl":1,"next":2}},{"path":["x","y","w"],"value":null}])"},
      {"whitespace is not kept",
       "{ \"a\" : 1 ,\n \"b\":[ 1 , 2 ], \"c\" : { } }",
       R"([{"path":["d"],"value":[]}])"},
  };
  // One scratch folder serves all cases, since node_fold overwrites its three files each time.
  const test::TempDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case, so the set-aside check sees only this case's files.
    test::TempStore data;
    const fs::path file = data.data_dir() / "app_data.json";
    put(file, c.file);
    const std::string expected = node_fold(scratch.path(), c.file, c.changes);
    ASSERT_FALSE(expected.empty()) << "node gave nothing";

    // The changes travel as the page posts them.
    Result<PageMessage> message = parse_page_message(
        R"({"cmd":"change_data_file","args":{"filename":"app_data.json","changes":)" + std::string(c.changes) + "}}");
    ASSERT_TRUE(message) << message.error();
    // The changes go through parse_page_message and then the store's call, the same path a page's
    // change_data_file takes.
    CommandResult changed = data.call(message.value().command, message.value().args);
    ASSERT_TRUE(changed) << changed.error();
    CommandResult read = data.call("read_data_file", json{{"filename", "app_data.json"}});
    ASSERT_TRUE(read) << read.error();
    // Both the read reply and the bytes on disk must equal node's output exactly.
    EXPECT_EQ(read.value().get<std::string>(), expected);
    EXPECT_EQ(slurp(file), expected);
    // A file the page can read is never set aside (unless a change replaced a place in it).
    bool aside = false;
    for (const auto& entry : fs::directory_iterator(data.data_dir())) {
      aside = aside || entry.path().filename().string().find(".unreadable-") != std::string::npos;
    }
    // Only the case that turns a non-object place into an object may leave a file with
    // ".unreadable-" in its name.
    EXPECT_EQ(aside, std::string(c.name) == "a place that is not an object becomes one");
  }
}

// JavaScript's number-to-text rules apply. Zero of either sign prints "0", exponent form is used
// from 1e21 up and below 1e-6, 9007199254740993.0 is already the double 9007199254740992, and an
// infinity prints "null" as JSON.stringify gives.
TEST(PageJson, NumbersInJavaScriptsShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},          {-0.0, "0"},           {5e-7, "5e-7"},         {1e-6, "0.000001"},
      {1e21, "1e+21"},     {1e20, "100000000000000000000"},               {0.1, "0.1"},
      {-1.5, "-1.5"},      {123456.789, "123456.789"},                    {9007199254740993.0, "9007199254740992"},
      {1.2345e-7, "1.2345e-7"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {HUGE_VAL, "null"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(js_number_text(number), text) << text;
}

}  // namespace
}  // namespace falavo
