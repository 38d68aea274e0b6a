// http_get / http_post over the host's HTTP client (http_client.h). Whether a
// failure happened before the response or while reading its body decides the
// error prefix.
#include "http.h"

#include <atomic>
#include <string>
#include <variant>

#include "falavo_config.h"
#include "http_client.h"
#include "text.h"

namespace falavo {
namespace {

// A silent server must not keep a request (and the page's promise) waiting forever.
constexpr long kTotalTimeoutSeconds = 60;
constexpr long kMaxRedirects = 5;

// Set at quit: every request in flight ends at its next progress report.
std::atomic<bool> g_abort_requests{false};

Result<std::string> perform(std::string_view url, const std::string* post_body) {
  HttpOptions options;
  options.post_json = post_body;
  options.user_agent = std::string(config::kProductName) + "/" + config::kVersion;
  options.max_redirects = kMaxRedirects;
  options.timeout_seconds = kTotalTimeoutSeconds;
  options.max_body_bytes = kMaxResponseBody;
  options.extra_ca_file = config::kExtraCaFile;
  options.cancel = &g_abort_requests;
  std::variant<HttpResponse, HttpFailure> outcome = http_request(url, options);
  if (const auto* response = std::get_if<HttpResponse>(&outcome)) return utf8_lossy(response->body);

  const auto& failure = std::get<HttpFailure>(outcome);
  std::string reason = failure.detail;
  if (failure.too_big) reason = "response body is larger than " + std::to_string(kMaxResponseBody) + " bytes";
  if (failure.before_response) return Error{"request: " + reason};
  return Error{(failure.status >= 400 ? "read body: " : "read: ") + reason};
}

}  // namespace

void abort_http_requests() { g_abort_requests.store(true); }

Result<std::string> http_get(std::string_view url) { return perform(url, nullptr); }

Result<std::string> http_post(std::string_view url, std::string_view body) {
  std::string bytes(body);
  return perform(url, &bytes);
}

}  // namespace falavo
