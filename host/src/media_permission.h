// Which of the webview's permission requests the window grants. The page may
// record the learner's voice from the microphone and nothing else: no camera,
// no screen, and no other origin ever gets anything. The shell only carries
// this rule (platform/linux/gtk_shell.cpp): it classifies the toolkit's
// request and does what the answer says.
#pragma once

#include <string_view>

namespace falavo {

// A permission request, as the toolkit describes it.
enum class MediaRequest {
  microphone,             // user media, audio only
  camera,                 // user media, video only
  camera_and_microphone,  // user media, audio and video
  screen,                 // display capture
  other,                  // device lists, location, notifications, anything else
};

enum class MediaDecision { grant, refuse };

// `url` is the address of the page that asks; `own_origin` the page's own
// ("app://localhost"). Only a microphone request from the page's own origin is
// granted: the page asks the learner itself before it records.
MediaDecision decide_media_request(std::string_view url, std::string_view own_origin, MediaRequest request);

}  // namespace falavo
