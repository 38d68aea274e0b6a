// The host's page commands (the eight data, window and network ones, the
// backups' three, and the learner's phrase recordings' two in
// phrase_recordings.h) and the dispatcher that routes a page call to them by
// exact name, converting arguments by key. The data, backup and recording
// commands ask the data store (store.h). Platform-neutral: the only window
// access goes through WindowControl, which the platform layer provides.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace falavo {

class Store;

// A command's result as the page sees it: a JSON value (a string or null), or
// the error text the page's promise rejects with.
using CommandResult = Result<nlohmann::json>;

// What the commands may ask of the main window. Implemented by the platform layer.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Sets the content area to width x height physical pixels (divided by the
  // window's scale factor), leaving the maximised or full-screen state first.
  // Calls `done` once the window has taken the size (or a short wait for it has
  // run out), or with the reason when the request cannot be made. Main thread.
  virtual void resize_physical(std::uint32_t width, std::uint32_t height, std::function<void(Status)> done) = 0;
};

using Reply = std::function<void(CommandResult)>;

// Runs the command `name` with `args` (a JSON object, its keys in the page's
// order; other types count as empty) and answers through `reply` exactly once:
// at once, or for resize_window once the window has its size. `store` is the
// learner's data; `window` is null when there is no main window.
void dispatch(std::string_view name, const nlohmann::ordered_json& args, Store& store, WindowControl* window,
              Reply reply);

// The same for a command that answers at once (every one but resize_window
// with a window that takes its time).
CommandResult dispatch(std::string_view name, const nlohmann::ordered_json& args, Store& store, WindowControl* window);

// The commands that wait on the network (http_get, http_post), on the voice
// (speak_phrase) or on the device (append_data_line, whose flush then overlaps
// the answer's own), and the history's reading (read_review_log, megabytes for a
// year's use): the host runs them off the window's event loop so that nothing
// else waits for them.
bool runs_off_main(std::string_view name);

}  // namespace falavo
