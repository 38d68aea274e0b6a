// The answering rule: request URL -> bundle name -> lookup -> status, headers
// and body. Content types come from the file's signature bytes first, then
// from the requested name's extension.
#include "serve.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "text.h"

namespace falavo {
namespace {

// Checks the length first, so a file shorter than `at` plus the signature never matches. Each byte
// is compared as unsigned, so signature bytes from 0x80 upward match the file's bytes.
bool starts_with(const std::vector<unsigned char>& bytes, std::size_t at, std::string_view sig) {
  return bytes.size() >= at + sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin() + static_cast<long>(at),
                                                        [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// An HTML document: after leading white space, one of the usual opening tags
// (case-insensitive) followed by a space or '>'.
bool looks_like_html(const std::vector<unsigned char>& bytes) {
  // Every tag is in lower case, so lowering the file's byte below compares without regard to case.
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a",             "<style", "<title", "<b",    "<body",  "<br", "<p",   "<!--"};
  // Skips only ASCII white space before the tag; any other leading byte means the file is not
  // taken for HTML.
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                              bytes[i] == '\f'))
    ++i;
  for (std::string_view tag : kTags) {
    // At least one byte must follow the tag, so reading the byte after it stays in range; a file
    // holding only "<html" does not match.
    if (bytes.size() < i + tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      same = std::tolower(bytes[i + k]) == static_cast<unsigned char>(tag[k]);
    }
    const unsigned char after = bytes[i + tag.size()];
    // The following space or '>' keeps a longer tag from matching a shorter one: for "<body>",
    // "<b" fails on 'o' and the later "<body" matches.
    if (same && (after == ' ' || after == '>')) return true;
  }
  return false;
}

// The type that a file's leading bytes reveal, if any.
std::optional<std::string> sniff(const std::vector<unsigned char>& b) {
  // The first matching signature wins, so the order of these checks decides the type.
  if (starts_with(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a")) return "image/gif";
  // Both of these share the "RIFF" start, so the tag at offset 8 tells them apart.
  if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return "image/webp";
  if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WAVE")) return "audio/x-wav";
  if (starts_with(b, 0, "ID3")) return "audio/mpeg";
  if (b.size() >= 2 && b[0] == 0xFF && (b[1] == 0xFB || b[1] == 0xF3 || b[1] == 0xF2)) return "audio/mpeg";
  if (starts_with(b, 0, "OggS")) return "audio/ogg";
  if (starts_with(b, 0, "fLaC")) return "audio/x-flac";
  if (starts_with(b, 4, "ftyp")) return "video/mp4";
  if (starts_with(b, 0, "wOFF") || starts_with(b, 0, "wOF2")) return "application/font-woff";
  // The length is given explicitly because the literal holds NUL bytes, and a string_view built
  // from the bare literal would stop at the first NUL.
  if (starts_with(b, 0, std::string_view("\x00\x01\x00\x00\x00", 5))) return "application/font-sfnt";
  if (starts_with(b, 0, "OTTO")) return "application/font-sfnt";
  if (starts_with(b, 0, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with(b, 0, "%PDF-")) return "application/pdf";
  if (starts_with(b, 0, "\x1F\x8B")) return "application/gzip";
  if (starts_with(b, 0, "PK\x03\x04")) return "application/zip";
  if (looks_like_html(b)) return "text/html";
  return std::nullopt;
}

// Only the text after the last '.' counts, lowered, so "app.JS" gives "js" and then
// "text/javascript". A name without a dot is "application/octet-stream", and an extension not in
// the table is "text/html".
std::string by_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 16> kTable = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Row& row : kTable) {
    if (row.ext == ext) return std::string(row.type);
  }
  return "text/html";
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      // answer only ever gives 200 or 404, so no other status needs a phrase.
      return nullptr;
  }
}

std::string request_name(std::string_view url) {
  // The query and fragment are cut before anything else, so a '/' inside them never counts as part
  // of the path.
  url = url.substr(0, url.find_first_of("?#"));
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const auto path_start = url.find('/', scheme_end + 3);
    url = path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
  }
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string path = percent_decode(url);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string content_type(std::string_view name, const std::vector<unsigned char>& bytes) {
  // The suffix check is exact. SVG text is kept out of sniffing so that a leading "<!--" cannot
  // make it "text/html".
  if (!ends_with(name, ".svg")) {
    if (auto sniffed = sniff(bytes)) return *sniffed;
  }
  return by_extension(name);
}

Response answer(std::string_view url, std::string_view method, const Bundle& bundle, std::string_view origin) {
  const std::string name = request_name(url);
  std::optional<std::vector<unsigned char>> body;
  // For "decks" the bundle is tried as "/decks", "/decks.html" and "/decks/index.html", and the
  // first entry that exists and decompresses is used.
  for (const std::string& candidate : {name, name + ".html", name + "/index.html"}) {
    if (bundle.find("/" + candidate) == nullptr) continue;
    // An entry that fails to decompress counts as missing.
    body = bundle.get("/" + candidate);
    if (body) break;
  }
  Response r;
  // The default Response is status 404 with no headers and no body.
  if (!body) return r;  // 404, empty body
  r.status = 200;
  // The content type is worked out from the body even for HEAD, so HEAD gets the same headers as
  // GET.
  r.headers = {{"Content-Type", content_type(name, *body)}, {"Access-Control-Allow-Origin", std::string(origin)}};
  if (method != "HEAD") r.body = std::move(*body);
  return r;
}

}  // namespace falavo
