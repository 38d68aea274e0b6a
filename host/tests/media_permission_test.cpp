// The window's permission rule: the page's own origin may use the microphone,
// and nothing and nobody else gets anything.
#include "media_permission.h"

#include <gtest/gtest.h>

namespace falavo {
namespace {

// Each case pairs a URL and a request kind with the expected decision. In this table only a
// microphone request from a URL under exactly kOrigin is granted. Lookalike hosts, a userinfo
// part, an explicit port, another scheme, about:blank and the empty URL are all refused.
TEST(MediaPermission, OnlyThePagesOwnMicrophoneRequestIsGranted) {
  constexpr char kOrigin[] = "app://localhost";
  using R = MediaRequest;
  constexpr auto grant = MediaDecision::grant;
  constexpr auto refuse = MediaDecision::refuse;
  struct Case {
    const char* url;
    MediaRequest request;
    MediaDecision decision;
  };
  // The two grants differ only in path and fragment, so the decision is expected to depend on the
  // origin alone.
  const Case cases[] = {
      {"app://localhost/index.html#trainer?deck=smalltalk", R::microphone, grant},
      {"app://localhost/", R::microphone, grant},
      {"app://localhost/index.html", R::camera, refuse},
      {"app://localhost/index.html", R::camera_and_microphone, refuse},
      {"app://localhost/index.html", R::screen, refuse},
      {"app://localhost/index.html", R::other, refuse},
      {"https://falavo.example/", R::microphone, refuse},
      {"https://falavo.example/", R::camera, refuse},
      {"https://falavo.example/", R::screen, refuse},
      {"http://localhost/", R::microphone, refuse},
      {"app://localhost.evil/index.html", R::microphone, refuse},
      {"app://localhost@evil.example/", R::microphone, refuse},
      {"app://localhost:8080/", R::microphone, refuse},
      {"about:blank", R::microphone, refuse},
      {"", R::microphone, refuse},
  };
  for (const Case& c : cases) {
    // One test covers the whole table, so the streamed URL and the request's integer value
    // identify the failing case.
    EXPECT_EQ(decide_media_request(c.url, kOrigin, c.request), c.decision)
        << c.url << " request " << static_cast<int>(c.request);
  }
}

}  // namespace
}  // namespace falavo
