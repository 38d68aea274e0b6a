// open_url: the address check, then the platform's default handler
// (platform/system.h), whose failure reads "open: " + the reason.
#include "open_url.h"

#include <cctype>
#include <string>

#include "platform/system.h"

namespace falavo {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string url_refusal(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "not a URL: no scheme";
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return "not a URL: bad scheme";
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "not a URL: bad scheme";
    }
  }
  for (char c : url) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "not a URL: contains a space or control character";
  }
  std::string name = lower(scheme);
  std::string_view rest = url.substr(colon + 1);
  if (name == "http" || name == "https") {
    if (rest.substr(0, 2) != "//") return "not a URL: no host";
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (authority.empty()) return "not a URL: no host";
    return "";
  }
  if (name == "mailto") return rest.empty() ? "not a URL: no address" : "";
  return "only http, https and mailto addresses are opened, not " + name + ":";
}

Status open_url(std::string_view url) {
  // The check comes first, so a refused address never reaches the platform's handler.
  if (std::string refusal = url_refusal(url); !refusal.empty()) return Error{"open: " + refusal};
  if (Status opened = open_in_default_handler(url); !opened) return Error{"open: " + opened.error()};
  return ok_status();
}

}  // namespace falavo
