// Page call routing and message checks; see page_calls.h.
#include "page_calls.h"

#include <utility>

#include "text.h"

namespace falavo {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kUpdaterPrefix = "plugin:updater|";

}  // namespace

// Only the two exact names get through: "plugin:updater|install" or "plugin:other|check" goes to
// kRefused, and a name without the prefix goes to dispatch.
RoutedCall route_call(std::string_view name) {
  if (name.substr(0, kPluginPrefix.size()) != kPluginPrefix) return {CallRoute::kDispatch, {}};
  if (name == "plugin:updater|check" || name == "plugin:updater|download_and_install") {
    // `operation` is the text after the prefix, "check" or "download_and_install".
    return {CallRoute::kUpdater, std::string(name.substr(kUpdaterPrefix.size()))};
  }
  return {CallRoute::kRefused, {}};
}

Result<PageMessage> parse_page_message(std::string_view text, PageTexts texts) {
  // Any page script can post a message: one nested without end must not
  // exhaust the stack of whoever copies or writes it.
  if (nested_deeper_than(text, kMaxJsonDepth)) {
    return Error{"invalid message: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  }
  // Without exceptions, bad text parses to a discarded value, which is no object and is refused
  // just below.
  nlohmann::ordered_json message = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return Error{"invalid message: not a JSON object"};
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return Error{"invalid message: no command name"};
  PageMessage out{cmd->get<std::string>(), nlohmann::ordered_json::object()};
  // A null or absent "args" keeps the empty object; any other value is kept as it is, so an array
  // or string is refused below only if texts were posted.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    out.args = std::move(*args);
  }
  for (auto& [key, value] : texts) {
    if (!out.args.is_object()) return Error{"invalid message: text arguments without an argument object"};
    // A key may come from the JSON or from a posted text, never both.
    if (out.args.contains(key)) return Error{"invalid message: argument `" + key + "` given twice"};
    out.args[key] = std::move(value);
  }
  return out;
}

void handle_page_call(const PageMessage& message, Store& store, WindowControl* window, Updater& updater,
                      Workers& workers, std::function<void(CommandResult)> reply) {
  const RoutedCall routed = route_call(message.command);
  switch (routed.route) {
    case CallRoute::kDispatch:
      if (runs_off_main(message.command)) {
        // The job holds its own copies of the command and arguments rather than referring to
        // `message`, and runs with no window, so off-main commands cannot touch one.
        workers.run([&store, command = message.command, args = message.args] {
          return dispatch(command, args, store, nullptr);
        }, std::move(reply));
      } else {
        dispatch(message.command, message.args, store, window, std::move(reply));
      }
      return;
    case CallRoute::kUpdater:
      updater.handle(routed.operation, nlohmann::json(message.args), std::move(reply));
      return;
    case CallRoute::kRefused:
      reply(Error{"Command " + excerpt(message.command) + " not allowed by ACL"});
      return;
  }
}

}  // namespace falavo
