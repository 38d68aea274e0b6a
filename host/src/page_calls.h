// Routing of one page call, whatever the platform: the host's commands go to
// dispatch(), the two granted installer operations to the Updater, any other
// installer or plug-in operation is refused before it reaches a handler.
// Also the wire shape of a page message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "result.h"
#include "updater/updater.h"
#include "workers.h"

namespace falavo {

enum class CallRoute { kDispatch, kUpdater, kRefused };

struct RoutedCall {
  CallRoute route;
  std::string operation;  // for kUpdater: what follows "plugin:updater|"
};

// Where a command name goes. Names starting with "plugin:" are operations of a
// plug-in; only "plugin:updater|check" and "plugin:updater|download_and_install"
// are granted.
RoutedCall route_call(std::string_view name);

// A message as the bridge posts it: the JSON text {"cmd": <string>, "args": <any>}.
struct PageMessage {
  std::string command;
  nlohmann::ordered_json args;  // an object in the page's key order, or {} when the page passed none
};

// Long string arguments (a data file's contents) that the bridge posts beside
// the JSON text instead of inside it, as (key, text) pairs, so they are not
// escaped by the page and parsed again here.
using PageTexts = std::vector<std::pair<std::string, std::string>>;

// Checks the shape of a posted message and puts each text into the arguments
// under its key; the message comes from the page and any script there can
// post one, so nothing is assumed.
Result<PageMessage> parse_page_message(std::string_view text, PageTexts texts = {});

// Runs one call and answers through `reply` exactly once, on the main thread:
// at once for most of the host's commands and for refusals; later for the
// network commands (run by `workers`), for resize_window (once the window has
// its size) and for the installer. `store` must outlive `workers`; `window`
// is null when there is no main window.
void handle_page_call(const PageMessage& message, Store& store, WindowControl* window, Updater& updater,
                      Workers& workers, std::function<void(CommandResult)> reply);

}  // namespace falavo
