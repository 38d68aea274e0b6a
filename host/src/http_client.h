// The host's one HTTP client, on libcurl: the page's http_get and http_post
// (http.h) and the installer's check and download (updater/installer.h) both
// go through http_request. Every request uses a fresh connection, verifies
// certificates against the system store (plus the test build's extra CA),
// ignores proxy settings in the environment, offers gzip, waits at most 30 s
// to connect, and holds the body in memory up to a cap. How a failure reads is
// the caller's: each has the error texts its own callers rely on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace falavo {

struct HttpOptions {
  // A POST of this body with exactly "Content-Type: application/json"; a GET when null.
  const std::string* post_json = nullptr;
  std::string accept;  // the Accept header; empty: libcurl's own
  std::string user_agent;
  bool https_only = false;  // for the request and every redirect
  long max_redirects = 5;
  // A bound on the whole request; 0: none, but a transfer that receives
  // nothing for a minute still ends.
  long timeout_seconds = 0;
  std::size_t max_body_bytes = 10 * 1024 * 1024;  // a larger body ends the transfer
  std::string extra_ca_file;                      // trusted beside the system store; test builds only
  const std::atomic<bool>* cancel = nullptr;      // once true, the request ends at its next progress report
  // For a response with a 2xx status: once when its body starts (with the
  // announced length, if any; after the transfer for an empty body), then per chunk.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(std::size_t chunk_length)> on_chunk;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // as received
};

struct HttpFailure {
  std::string detail;     // libcurl's own account of the failure
  std::string code_text;  // libcurl's short text for the failure's code
  bool too_big = false;   // the body went past max_body_bytes
  // No final response had begun (or the redirects ran out): the request
  // failed rather than the reading of a response.
  bool before_response = true;
  long status = 0;  // the final response's status, when one had begun
};

// A transport failure is an HttpFailure; any HTTP status is a response.
std::variant<HttpResponse, HttpFailure> http_request(std::string_view url, const HttpOptions& options);

}  // namespace falavo
