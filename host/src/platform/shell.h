// The webview window shell: the one seam between the host and the window
// system. Behind it on Linux (linux/gtk_shell.cpp) is GTK 3 + WebKitGTK 4.1; a
// later backend implements the same few calls (README.md). This header
// includes no toolkit header. The shell creates the window `main`, serves the private
// scheme with the host's answering rule, injects __HOST_BRIDGE__, hands page
// messages to the host and their results back, delivers channel messages,
// resizes the window and runs the event loop. A page whose process dies or
// stops answering is loaded again by the shell itself, by the rule of
// ../page_recovery.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dispatcher.h"
#include "../result.h"
#include "../serve.h"

namespace falavo {

struct ShellSettings {
  std::string title;
  int width = 0;   // logical pixels; the size outside the maximised state
  int height = 0;
  bool maximized = false;
  std::string scheme;     // the private scheme, e.g. "app"
  std::string start_url;  // the page loaded into the window
  // Where the webview keeps local storage and its other website data;
  // nothing means the data lives only as long as the process.
  std::optional<std::filesystem::path> website_data_dir;
  // The default window icon: the bytes of a PNG file, compiled into the
  // program (they outlive the shell). Empty: the toolkit's default.
  std::span<const unsigned char> icon_png;
  // The desktop's application id (com.falavo.desktop): claimed on the session
  // bus when there is one, so that a later start can ask this window to come to
  // the front (raise_running_instance). Empty: not claimed.
  std::string application_id;
  // WebDriver may drive this window (test build, started with --automation).
  bool automation = false;
  std::string automation_name;
  // The webview's fake microphone and camera stand in for real devices (test
  // build only, with automation), so journeys can record without hardware.
  bool mock_capture_devices = false;
  // Answers a request under the private scheme (main thread).
  std::function<Response(std::string_view url, std::string_view method)> serve;
  // Handles one page message: the call's JSON text the bridge posted and the
  // long string arguments it posted beside it, as (key, text) pairs; `reply`
  // must be called exactly once, on the main thread, now or later.
  std::function<void(std::string_view message, std::vector<std::pair<std::string, std::string>> texts,
                     std::function<void(CommandResult)> reply)>
      on_message;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the window is closed or Quit is chosen.
  virtual void run() = 0;
  // Sends `message` on the page's progress channel `channel`; messages arrive
  // in the order sent. Main thread only; dropped once the window is gone.
  virtual void send_on_channel(std::uint64_t channel, const nlohmann::json& message) = 0;
  // The main window, or null once it is gone. Main thread only.
  virtual WindowControl* window() = 0;
};

// Opens the display and creates the window (not yet running). Main thread.
Result<std::unique_ptr<Shell>> create_shell(ShellSettings settings);

// Asks the program that holds `application_id` on the session bus to raise its
// window. False when there is no bus or no program holds the id. Main thread,
// before create_shell.
bool raise_running_instance(const std::string& application_id);

// Runs `task` on the main thread's event loop; callable from any thread.
void post_to_main(std::function<void()> task);

}  // namespace falavo
