// libcurl GET for the installer (see fetch.h).
#include "fetch.h"

#include <curl/curl.h>

#include <memory>

#include "../handles.h"

namespace falavo::updater {
namespace {

// State shared between fetch and the two libcurl callbacks through their user pointer. It points
// at fetch's locals, so it lasts for one curl_easy_perform only.
struct Transfer {
  CURL* curl;
  const FetchOptions* options;
  FetchResponse* response;
  // started makes start_body run only once; too_big records that on_write refused a chunk.
  bool started = false;
  bool too_big = false;
};

void start_body(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.response->status);
  // on_start fires only for a 2xx status, so error pages never reach progress reporting. libcurl's
  // -1 for an unknown length becomes nullopt.
  if (!t.options->on_start || t.response->status < 200 || t.response->status > 299) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                  : std::nullopt);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  start_body(t);
  size_t n = size * count;
  // Comparing against the room left, rather than adding to the current size, cannot overflow.
  // body.size() never passes max_body_bytes, because only chunks that fit are appended.
  if (n > t.options->max_body_bytes - t.response->body.size()) {
    t.too_big = true;
    return 0;  // ends the transfer
  }
  t.response->body.append(data, n);
  if (t.options->on_chunk && t.response->status >= 200 && t.response->status <= 299) {
    t.options->on_chunk(n);
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // A nonzero return makes libcurl abort, so a cancel flag set elsewhere ends the transfer at its
  // next progress call.
  return t.options->cancel && t.options->cancel->load() ? 1 : 0;
}

}  // namespace

Result<FetchResponse> fetch(const std::string& url, const FetchOptions& options) {
  // The function-local static runs curl_global_init once, on the first call, and every later call
  // reuses its outcome.
  static const bool global_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!global_ready) return Error{"request: the HTTP client failed to start"};
  CurlEasy curl(curl_easy_init());
  if (!curl) return Error{"request: the HTTP client failed to start"};
  FetchResponse response;
  Transfer transfer{curl.get(), &options, &response};

  CurlSlist headers;
  auto add_header = [&](const std::string& line) {
    // curl_slist_append returns the list's head. Releasing before reset passes ownership on
    // without freeing the nodes the head still links. If appending fails, the header is dropped
    // and the old list stays owned.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  if (!options.accept.empty()) add_header("Accept: " + options.accept);

  CURL* c = curl.get();
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  // An empty string asks for every encoding libcurl supports, and libcurl decodes the body.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_seconds);
  // Under 1 byte per second for 60 seconds ends the transfer, which bounds a stall even when
  // timeout_seconds is 0.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  if (!options.extra_ca_file.empty()) {
    // The extra certificate joins the system's store rather than replacing it.
    curl_easy_setopt(c, CURLOPT_CAINFO, options.extra_ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, "/etc/ssl/certs");
  }

  CURLcode rc = curl_easy_perform(c);
  // too_big is checked first because the refused write also makes curl_easy_perform fail, and the
  // size message is the more useful one.
  if (transfer.too_big) {
    return Error{"request: the response is larger than " + std::to_string(options.max_body_bytes) +
                 " bytes"};
  }
  if (rc != CURLE_OK) return Error{std::string("request: ") + curl_easy_strerror(rc)};
  // For a response without a body, on_write never ran, so the status is read here, and on_start
  // still fires for a 2xx.
  start_body(transfer);
  return response;
}

}  // namespace falavo::updater
