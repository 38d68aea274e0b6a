// The rule by which the window's requests under the private scheme are
// answered from the bundle. Pure: URL text and method in, status, headers and
// body out; the platform layer only copies the answer into the webview.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle.h"

namespace falavo {

struct Response {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<unsigned char> body;
};

// Answers one request. `origin` is the window's own origin (e.g.
// "app://localhost"), sent back in Access-Control-Allow-Origin. HEAD gets the
// same status and headers as GET, without the body.
Response answer(std::string_view url, std::string_view method, const Bundle& bundle, std::string_view origin);

// The reason phrase for the statuses the rule gives ("OK", "Not Found"), else null.
const char* reason_phrase(int status);

// The steps of the rule, exposed for tests.
// The bundle name a URL asks for: query/fragment cut, scheme and host removed,
// one trailing '/' dropped, percent-decoded (text.h), "" -> "index.html", leading '/' dropped.
std::string request_name(std::string_view url);
// Content type for a file `name` with these leading bytes: by signature first
// (except .svg), else by extension.
std::string content_type(std::string_view name, const std::vector<unsigned char>& bytes);

}  // namespace falavo
