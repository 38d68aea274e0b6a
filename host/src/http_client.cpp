// http_request on a fresh libcurl easy handle per call (see http_client.h).
// The header callback follows the responses of one transfer, so that a failure
// before the final response can be told from one while reading its body.
#include "http_client.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "handles.h"

namespace falavo {
namespace {

// Bounds only the connection phase, so it applies even when timeout_seconds is 0 and the whole
// request has no bound.
constexpr long kConnectTimeoutSeconds = 30;
// Without a bound on the whole request, a transfer that receives nothing for
// this long ends all the same.
constexpr long kStallSeconds = 60;

// State shared by the header, body and progress callbacks of one http_request call, which libcurl
// hands back through the user pointer. It lives on http_request's stack until curl_easy_perform
// has returned.
struct Transfer {
  CURL* curl = nullptr;
  const HttpOptions* options = nullptr;
  HttpResponse response;
  bool too_big = false;
  bool body_started = false;
  // Set once the header block of the response that will be returned has ended
  // (not a 1xx or a redirect that is followed).
  bool response_started = false;
  // The status of the header block that was judged the returned response; it stays 0 when no such
  // block ended.
  long final_status = 0;
  // These two describe the header block being read now and are reset at each new status line.
  long block_status = 0;
  bool block_has_location = false;
};

// Only `text` is lowercased, so `prefix` must already be lowercase: "Location: /x" matches
// "location:".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// libcurl calls this once per header line, including each status line and the blank line that ends
// every block of a redirect chain. Returning the full length lets the transfer go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (starts_with_ci(line, "http/")) {
    // "HTTP/1.1 404 Not Found": a new response's status line
    std::size_t space = line.find(' ');
    // Reads the three characters after the first space: "HTTP/2 301" gives 301. A line without a
    // space, or with no digits there, gives 0.
    t.block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t.block_has_location = false;
  } else if (starts_with_ci(line, "location:")) {
    t.block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // At the end of a block, a 1xx block or a 3xx block with a Location (which libcurl follows) is
    // passed over. A 302 without a Location is the response that will be returned.
    long code = t.block_status;
    bool informational = code >= 100 && code < 200;
    bool redirect = t.block_has_location &&
                    (code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    if (!informational && !redirect) {
      t.response_started = true;
      t.final_status = code;
    }
  }
  return size * count;
}

bool success(long status) { return status >= 200 && status <= 299; }

// Runs once, at the first body chunk, or after the transfer when the body is empty and on_body
// never ran. The status is then the final response's. A length of -1 means none was announced and
// becomes nullopt.
void start_body(Transfer& t) {
  if (t.body_started) return;
  t.body_started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (!t.options->on_start || !success(t.response.status)) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  start_body(t);
  std::size_t length = size * count;
  // Written as a subtraction so it cannot overflow; the body never exceeds the cap, so the
  // difference never wraps. With a cap of 10, a body of 8 and a chunk of 3, 3 > 2 marks the body
  // too big.
  if (length > t.options->max_body_bytes - t.response.body.size()) {
    t.too_big = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t.response.body.append(data, length);
  if (t.options->on_chunk && success(t.response.status)) t.options->on_chunk(length);
  return length;
}

// A non-zero return makes libcurl abort the transfer; this is the only place `cancel` is read.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.options->cancel != nullptr && t.options->cancel->load() ? 1 : 0;
}

// curl_global_init must not run twice or concurrently, so call_once guards it. A failure is
// remembered, and every later request fails at once.
bool init_curl_once() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// A file that cannot be opened reads as empty, so a missing bundle only adds nothing.
std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

// The trusted authorities: the system store, plus the extra certificate a test
// build names. Empty: the system store alone, as libcurl finds it.
std::string trusted_authorities(CURL* handle, const std::string& extra_ca_file) {
  if (extra_ca_file.empty()) return "";
  char* default_bundle = nullptr;
  // libcurl's built-in bundle path, which may be null. The newline keeps the two PEM texts from
  // running together.
  curl_easy_getinfo(handle, CURLINFO_CAINFO, &default_bundle);
  std::string blob;
  if (default_bundle) blob = read_text_file(default_bundle);
  blob += "\n";
  blob += read_text_file(extra_ca_file);
  return blob;
}

// Failures found before libcurl runs use one text for both fields and keep before_response's
// default of true.
HttpFailure failure(std::string text) { return HttpFailure{text, text}; }

}  // namespace

std::variant<HttpResponse, HttpFailure> http_request(std::string_view url, const HttpOptions& options) {
  if (!init_curl_once()) return failure("could not create an HTTP client");
  CurlEasy handle(curl_easy_init());
  if (!handle) return failure("could not create an HTTP client");
  CURL* h = handle.get();
  Transfer transfer;
  transfer.curl = h;
  transfer.options = &options;
  // libcurl writes its detailed message here; the buffer must outlive curl_easy_perform.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // A string_view need not end in a NUL, so this copy supplies c_str().
  const std::string url_text(url);
  const char* protocols = options.https_only ? "https" : "http,https";

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_seconds);
  // Without a total bound, a transfer averaging under 1 byte/s for 60 s is ended instead.
  if (options.timeout_seconds == 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  }
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // an empty proxy also disables the environment's
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // libcurl calls the progress callback only when this is 0; without it, cancel would never be
  // seen.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  std::string authorities = trusted_authorities(h, options.extra_ca_file);
  // With NOCOPY libcurl keeps only the pointer, so `authorities` must stay alive until the
  // transfer ends, as it does in this scope.
  curl_blob authorities_blob{authorities.data(), authorities.size(), CURL_BLOB_NOCOPY};
  if (!authorities.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &authorities_blob);

  CurlSlist headers;
  // The old head is released before the returned one is adopted, so a list extended in place is
  // never freed twice. On a null return the old list stays owned.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) return false;
    static_cast<void>(headers.release());
    headers.reset(appended);
    return true;
  };
  bool listed = options.accept.empty() || add_header("Accept: " + options.accept);
  if (options.post_json) {
    // "Expect:" stops the client from adding "Expect: 100-continue" to large bodies.
    listed = listed && add_header("Content-Type: application/json") && add_header("Expect:");
    // The body is not copied here, so the caller's string must outlive the call. An explicit size
    // lets the body hold NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, options.post_json->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.post_json->size()));
  }
  // A failed append would send a request missing a header, so none is sent.
  if (!listed) return failure("out of memory");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    // Covers an empty body, for which on_body never ran, so the status and on_start are still
    // filled in.
    start_body(transfer);
    return std::move(transfer.response);
  }
  HttpFailure failed;
  failed.code_text = curl_easy_strerror(code);
  failed.detail = error_buffer[0] ? error_buffer : failed.code_text;
  failed.too_big = transfer.too_big;
  // Running out of redirects counts as a request failure whatever the header blocks showed.
  failed.before_response = !transfer.response_started || code == CURLE_TOO_MANY_REDIRECTS;
  failed.status = transfer.final_status;
  return failed;
}

}  // namespace falavo
