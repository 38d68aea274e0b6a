// The bridge's protocol without a webview: which addresses are the page's own,
// how a posted message splits, what a reply carries and the channel script.
#include "bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace falavo {
namespace {

using nlohmann::json;

// Each case pairs a URL with whether is_own_origin counts it as the page's own. The bare origin
// counts, and so does the origin followed by '/', '?' or '#'. A longer host, an '@' after the
// host, an explicit port, another scheme, other letter case, a single slash and the empty string
// all fall outside.
TEST(Bridge, OnlyThePagesOwnOriginStaysInTheWindow) {
  // The origin has no trailing slash, so the accepted cases test what may directly follow it.
  constexpr char kOrigin[] = "app://localhost";
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html#trainer?deck=smalltalk", true},
      {"app://localhost?x=1", true},
      {"app://localhost#decks", true},
      {"app://localhost.evil", false},
      {"app://localhost.evil/index.html", false},
      {"app://localhost@x", false},
      {"app://localhost@evil.example/index.html", false},
      {"app://localhostx/", false},
      {"APP://LOCALHOST", false},
      {"app://LOCALHOST/", false},
      {"app://localhost:80", false},
      {"app://localhost:80/index.html", false},
      {"http://localhost", false},
      {"https://localhost/", false},
      {"https://falavo.example/", false},
      {"file:///etc/passwd", false},
      {"app:/localhost/", false},
      {"app://", false},
      {"", false},
  };
  // The URL goes into the failure message so that a failing case names itself.
  for (const auto& [url, own] : cases) EXPECT_EQ(is_own_origin(url, kOrigin), own) << url;
}

// A posted message arrives as parts: the call's JSON first, then name and text pairs.
// split_bridge_parts gives back the call and the pairs in order. It gives nullopt for an even
// count of parts, zero included, because then a name lacks its text.
TEST(Bridge, AMessageSplitsIntoTheCallAndItsLongTexts) {
  using Texts = std::vector<std::pair<std::string, std::string>>;
  // One case holds the parts as posted and the expected split, where nullopt means the message is
  // refused.
  struct Case {
    std::vector<std::string> parts;
    std::optional<std::pair<std::string, Texts>> split;
  };
  // The expected first element is this same string, byte for byte.
  const std::string call = R"({"cmd":"write_data_file","args":{"filename":"app_data.json"}})";
  // An empty text, as in "b" paired with "", is still a valid pair; only a missing text refuses
  // the message.
  const Case cases[] = {
      {{call}, std::pair{call, Texts{}}},
      {{call, "contents", "{\"word_progress\":{}}"}, std::pair{call, Texts{{"contents", "{\"word_progress\":{}}"}}}},
      {{call, "a", "1", "b", ""}, std::pair{call, Texts{{"a", "1"}, {"b", ""}}}},
      {{}, std::nullopt},
      {{call, "contents"}, std::nullopt},
      {{call, "a", "1", "b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The failure is labelled by the part count, because the parts themselves may be long.
    EXPECT_EQ(split_bridge_parts(c.parts), c.split) << c.parts.size() << " parts";
  }
}

// A JSON string result becomes kString with its contents as they stand, neither quoted nor
// escaped, so a string holding JSON is not encoded twice. Null becomes kNull with empty text. Any
// other value becomes kJson with its compact dump, so 42 gives "42" and true gives "true". In the
// last case, an invalid byte inside an object comes out as the UTF-8 replacement sequence instead
// of failing the dump.
TEST(Bridge, AReplyCarriesTextAsItStandsAndOtherValuesAsJson) {
  struct Case {
    json result;
    BridgeReply::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"{\"word_progress\":{}}", BridgeReply::Kind::kString, "{\"word_progress\":{}}"},
      {"", BridgeReply::Kind::kString, ""},
      {"olá \xF0\x9F\x8C\x8D", BridgeReply::Kind::kString, "olá \xF0\x9F\x8C\x8D"},
      {nullptr, BridgeReply::Kind::kNull, ""},
      {json::array({{{"name", "2026-03-10"}, {"size", 12}}}), BridgeReply::Kind::kJson,
       R"([{"name":"2026-03-10","size":12}])"},
      {42, BridgeReply::Kind::kJson, "42"},
      {true, BridgeReply::Kind::kJson, "true"},
      {json{{"note", "a\xFF" "b"}}, BridgeReply::Kind::kJson, "{\"note\":\"a\xEF\xBF\xBD" "b\"}"},
  };
  for (const Case& c : cases) {
    // Each reply is built from one result, and both its kind and its text are checked.
    const BridgeReply reply(c.result);
    EXPECT_EQ(reply.kind(), c.kind) << c.result.dump();
    EXPECT_EQ(reply.text(), c.text);
  }
}

// channel_id accepts only an object whose single key is "__channel__" with an unsigned integer
// value, up to the 64-bit maximum. A negative, fractional or string value gives nullopt, and so do
// an extra key, a non-object and an empty object.
TEST(Bridge, ChannelReference) {
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {{{"__channel__", 3}}, 3},
      {{{"__channel__", 18446744073709551615ull}}, 18446744073709551615ull},
      {{{"__channel__", -1}}, std::nullopt},
      {{{"__channel__", 1.5}}, std::nullopt},
      {{{"__channel__", "3"}}, std::nullopt},
      {{{"__channel__", 3}, {"extra", 1}}, std::nullopt},
      {json(3), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [value, id] : cases) EXPECT_EQ(channel_id(value), id) << value.dump();
}

TEST(Bridge, ChannelMessagesAreAsciiScriptsForTheirChannel) {
  const std::pair<std::pair<std::uint64_t, json>, std::string> cases[] = {
      {{1, {{"event", "Finished"}}}, R"(window.__HOST_BRIDGE__.__deliver(1,{"event":"Finished"});)"},
      {{18446744073709551615u, {{"event", "Progress"}, {"data", {{"chunkLength", 4096}}}}},
       R"(window.__HOST_BRIDGE__.__deliver(18446744073709551615,{"data":{"chunkLength":4096},"event":"Progress"});)"},
      {{7, "olá\u2028</script>"}, R"(window.__HOST_BRIDGE__.__deliver(7,"ol\u00e1\u2028</script>");)"},
      {{2, "a\xFF"}, R"(window.__HOST_BRIDGE__.__deliver(2,"a\ufffd");)"},
  };
  for (const auto& [input, script] : cases) EXPECT_EQ(channel_message_script(input.first, input.second), script);
}

// The injected script must reach the handler through window.webkit.messageHandlers under the name
// the host registers. It must also name the global '__HOST_BRIDGE__' in single quotes. Renaming
// either on one side only makes these searches fail.
TEST(Bridge, TheInjectedScriptPostsToTheHandlerTheHostRegisters) {
  const std::string script = bridge_script();
  // The ';' directly after the name makes this search match a property access to exactly that
  // name, not a longer name that starts with it.
  EXPECT_NE(script.find(std::string("window.webkit.messageHandlers.") + kBridgeHandlerName + ";"), std::string::npos);
  EXPECT_NE(script.find("'__HOST_BRIDGE__'"), std::string::npos);
}

}  // namespace
}  // namespace falavo
