// The host's seven page commands and the dispatcher that routes a page call to
// them by exact name, converting arguments by key. Platform-neutral: the only
// window access goes through WindowControl, which the platform layer provides.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace falavo {

// A command's result as the page sees it: a JSON value (a string or null), or
// the error text the page's promise rejects with.
using CommandResult = Result<nlohmann::json>;

// What the commands may ask of the main window. Implemented by the platform layer.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Sets the content area to width x height physical pixels (divided by the
  // window's scale factor). Returns the reason on failure.
  virtual Status resize_physical(std::uint32_t width, std::uint32_t height) = 0;
};

// Runs the command `name` with `args` (a JSON object; other types count as
// empty). `window` is null when there is no main window.
CommandResult dispatch(std::string_view name, const nlohmann::json& args, WindowControl* window);

}  // namespace falavo
