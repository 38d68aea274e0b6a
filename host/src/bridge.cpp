// window.__HOST_BRIDGE__ as the page sees it:
//   invoke(command, args)  -> Promise of the result; rejects with the plain error text
//   metadata               -> frozen {currentWindow: {label: 'main'}, currentWebview: {label: 'main'}}
//   createChannel(callback) -> {__channel__: id}, passed to a command as an argument;
//                              the host's messages on it reach `callback` in order
// Calls travel as JSON text through a reply-capable script message handler,
// long string arguments beside it; results come back as the value itself (a
// text result as a string). The host checks every message, since any page
// script can post one. The rest of the protocol (message parts, replies,
// channel messages, the own-origin rule) is below; see bridge.h.
#include "bridge.h"

namespace falavo {

const char* bridge_script() {
  return R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__HOST_BRIDGE__')) return;
  const handler = window.webkit.messageHandlers.falavo;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  let nextChannel = 1;
  const errorText = (e) => (e instanceof Error ? e.message : String(e));

  // Long, well-formed string arguments travel beside the call's JSON text, so
  // a data file's contents are neither escaped here nor parsed in the host.
  const LONG_TEXT = 16384;
  function splitLongTexts(args) {
    const texts = [];
    if (!args || typeof args !== 'object' || Array.isArray(args) || typeof args.toJSON === 'function') {
      return { args, texts };
    }
    let rest = args;
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (typeof value !== 'string' || value.length < LONG_TEXT || !value.isWellFormed()) continue;
      if (rest === args) rest = Object.assign({}, args);
      delete rest[key];
      texts.push(key, value);
    }
    return { args: rest, texts };
  }

  function invoke(command, args) {
    let message;
    try {
      const split = splitLongTexts(args);
      const text = JSON.stringify({ cmd: String(command), args: split.args === undefined ? null : split.args });
      message = split.texts.length ? [text, ...split.texts] : text;
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then((reply) => (reply === undefined ? null : reply), (e) => { throw errorText(e); });
  }

  function createChannel(callback) {
    if (typeof callback !== 'function') throw new TypeError('createChannel needs a function');
    const id = nextChannel++;
    channels.set(id, callback);
    return { __channel__: id };
  }

  function deliver(id, message) {
    const callback = channels.get(id);
    if (!callback) return;
    try { callback(message); } catch (e) { console.error(e); }
  }

  const label = () => Object.freeze({ label: 'main' });
  const bridge = {
    invoke,
    createChannel,
    metadata: Object.freeze({ currentWindow: label(), currentWebview: label() }),
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__HOST_BRIDGE__', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";
}

std::optional<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> split_bridge_parts(
    std::vector<std::string> parts) {
  if (parts.empty() || parts.size() % 2 != 1) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> texts;
  for (std::size_t i = 1; i + 1 < parts.size(); i += 2) texts.emplace_back(std::move(parts[i]), std::move(parts[i + 1]));
  return std::make_pair(std::move(parts[0]), std::move(texts));
}

BridgeReply::BridgeReply(const nlohmann::json& result)
    : kind_(result.is_string() ? Kind::kString : result.is_null() ? Kind::kNull : Kind::kJson) {
  if (kind_ == Kind::kString) string_ = result.get_ref<const std::string&>();
  if (kind_ == Kind::kJson) json_ = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::uint64_t> channel_id(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto id = value.find("__channel__");
  if (id == value.end() || !id->is_number_integer()) return std::nullopt;
  if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::string channel_message_script(std::uint64_t channel, const nlohmann::json& message) {
  return "window.__HOST_BRIDGE__.__deliver(" + std::to_string(channel) + "," +
         message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

bool is_own_origin(std::string_view url, std::string_view origin) {
  if (url.substr(0, origin.size()) != origin) return false;
  return url.size() == origin.size() || std::string_view("/?#").find(url[origin.size()]) != std::string_view::npos;
}

}  // namespace falavo
