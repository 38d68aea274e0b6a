// http_get / http_post on a fresh libcurl easy handle per call. Whether a
// failure happened before the response or while reading its body decides the
// error prefix; the header callback tells the two apart.
#include "http.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "falavo_config.h"
#include "text.h"
#include "handles.h"

namespace falavo {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A silent server must not keep a request (and the page's promise) waiting forever.
constexpr long kTotalTimeoutSeconds = 60;

// Set at quit: every request in flight ends at its next progress report.
std::atomic<bool> g_abort_requests{false};

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return g_abort_requests.load() ? 1 : 0;
}
constexpr long kMaxRedirects = 5;

struct Transfer {
  std::string body;
  bool too_big = false;
  // Set once the header block of the response that will be returned has ended
  // (not a 1xx or a redirect that is followed).
  bool response_started = false;
  long status = 0;
  long block_status = 0;
  bool block_has_location = false;
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (starts_with_ci(line, "http/")) {
    // "HTTP/1.1 404 Not Found": a new response's status line
    std::size_t space = line.find(' ');
    transfer.block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    transfer.block_has_location = false;
  } else if (starts_with_ci(line, "location:")) {
    transfer.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = transfer.block_status;
    bool informational = code >= 100 && code < 200;
    bool redirect = transfer.block_has_location &&
                    (code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    if (!informational && !redirect) {
      transfer.response_started = true;
      transfer.status = code;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (transfer.body.size() + length > kMaxResponseBody) {
    transfer.too_big = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  transfer.body.append(data, length);
  return length;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trusted authorities: the system bundle, plus the extra certificate a test
// build names. The blob must outlive the transfer.
std::string trusted_authorities(CURL* handle) {
  if (config::kExtraCaFile[0] == '\0') return "";
  char* default_bundle = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CAINFO, &default_bundle);
  std::string blob;
  if (default_bundle) blob = read_text_file(default_bundle).value_or("");
  blob += "\n";
  blob += read_text_file(config::kExtraCaFile).value_or("");
  return blob;
}

Result<std::string> perform(std::string_view url, const std::string* post_body) {
  init_curl_once();
  CurlEasy handle(curl_easy_init());
  if (!handle) return Error{"request: could not create an HTTP client"};
  CURL* h = handle.get();
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string url_text(url);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // an empty proxy also disables the environment's
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string(config::kProductName) + "/" + config::kVersion).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  std::string authorities = trusted_authorities(h);
  curl_blob authorities_blob{authorities.data(), authorities.size(), CURL_BLOB_NOCOPY};
  if (!authorities.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &authorities_blob);

  CurlSlist headers;
  if (post_body) {
    // "Expect:" stops the client from adding "Expect: 100-continue" to large bodies.
    for (const char* header : {"Content-Type: application/json", "Expect:"}) {
      curl_slist* appended = curl_slist_append(headers.get(), header);
      if (!appended) return Error{"request: out of memory"};
      static_cast<void>(headers.release());
      headers.reset(appended);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return utf8_lossy(transfer.body);

  std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  if (transfer.too_big) {
    reason = "response body is larger than " + std::to_string(kMaxResponseBody) + " bytes";
  }
  if (!transfer.response_started || code == CURLE_TOO_MANY_REDIRECTS) {
    return Error{"request: " + reason};
  }
  return Error{(transfer.status >= 400 ? "read body: " : "read: ") + reason};
}

}  // namespace

void abort_http_requests() { g_abort_requests.store(true); }

Result<std::string> http_get(std::string_view url) { return perform(url, nullptr); }

Result<std::string> http_post(std::string_view url, std::string_view body) {
  std::string bytes(body);
  return perform(url, &bytes);
}

}  // namespace falavo
