// Blocking HTTP GET and POST for the page's http_get and http_post, on the
// host's HTTP client (http_client.h); the host runs them on worker threads,
// never on the window's event loop. Each call uses a fresh connection, verifies certificates, follows at most five
// redirects, ignores proxy settings in the environment, decodes gzip, bounds
// the wait (30 s to connect, 60 s in all) and refuses bodies over 10 MiB.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

namespace falavo {

inline constexpr std::size_t kMaxResponseBody = 10 * 1024 * 1024;

// The response body decoded as UTF-8 (invalid sequences become U+FFFD),
// whatever the status. Errors: "request: ...", then "read: ..." below status
// 400 and "read body: ..." from 400 up for a failure while reading the body.
Result<std::string> http_get(std::string_view url);
// Ends every request in flight within about a second, with a "request: " or
// "read: " error, and every later one at once; for quitting.
void abort_http_requests();

// As http_get, sending `body` with exactly "Content-Type: application/json".
Result<std::string> http_post(std::string_view url, std::string_view body);

}  // namespace falavo
