// The bridge between the page and the host, whatever the webview: the script
// that defines window.__HOST_BRIDGE__ (injected at document start in the top
// frame), the name of the message handler it posts to, how a posted message
// splits into the call and its long text arguments, what a reply carries back,
// the script that delivers a channel message, and which addresses count as the
// page's own. The platform layer only carries these texts across.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace falavo {

// The script message handler the bridge posts to (window.webkit.messageHandlers.<name>).
inline constexpr char kBridgeHandlerName[] = "falavo";

// Defines window.__HOST_BRIDGE__ over the handler kBridgeHandlerName.
const char* bridge_script();

// A posted message with long string arguments beside the call's JSON text
// arrives as the parts [callText, key, text, key, text, ...]. Returns the call's
// text and the (key, text) pairs, or nullopt when the parts are not that shape.
std::optional<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> split_bridge_parts(
    std::vector<std::string> parts);

// A command's result as the page's value: a text result crosses as a string
// as it stands (file contents are not wrapped in a second JSON encoding),
// null as null, anything else as JSON text for the page to parse.
class BridgeReply {
 public:
  enum class Kind { kString, kNull, kJson };
  // `result` must outlive the reply: a string's text is not copied.
  explicit BridgeReply(const nlohmann::json& result);
  Kind kind() const { return kind_; }
  // The string itself, or the JSON text; empty for null.
  std::string_view text() const { return kind_ == Kind::kJson ? std::string_view(json_) : string_; }

 private:
  Kind kind_;
  std::string_view string_;
  std::string json_;
};

// A progress channel travels in a command's arguments as {"__channel__": <id>}
// (what createChannel returns). The id when `value` is such a reference.
std::optional<std::uint64_t> channel_id(const nlohmann::json& value);

// The script that hands `message` to the page's channel `channel`. The JSON is
// ASCII-only, which also makes it a valid JavaScript expression.
std::string channel_message_script(std::uint64_t channel, const nlohmann::json& message);

// True when `url` is the page's own origin `origin` ("app://localhost") or an
// address under it. The webview hands over addresses with the scheme and host
// in lower case; anything else (another host, user info, a port) is not the page's.
bool is_own_origin(std::string_view url, std::string_view origin);

}  // namespace falavo
