// The window's permission rule (media_permission.h).
#include "media_permission.h"

#include "bridge.h"

namespace falavo {

// Camera, screen and combined audio-video requests are refused whatever their origin, so only the
// microphone reaches the origin check.
MediaDecision decide_media_request(std::string_view url, std::string_view own_origin, MediaRequest request) {
  if (request != MediaRequest::microphone) return MediaDecision::refuse;
  return is_own_origin(url, own_origin) ? MediaDecision::grant : MediaDecision::refuse;
}

}  // namespace falavo
