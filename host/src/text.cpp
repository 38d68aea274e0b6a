// The text helpers (see text.h).
#include "text.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace falavo {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or, when it is
// invalid, the negated length of its longest valid-looking prefix (at least 1),
// which is what one U+FFFD replaces.
long sequence_at(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t need;
  // E0 and F0 raise the second byte's floor, and ED and F4 lower its ceiling, so overlong forms,
  // surrogates and values past U+10FFFF fail at the second byte.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can start no sequence, so each one is an invalid
    // part on its own.
    return -1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A missing byte also fails, so a sequence cut off by the end of `s` is reported by its valid
    // prefix. Example: E2 82 41 passes byte 1 and fails at byte 2, giving -2, so one U+FFFD
    // replaces E2 82 and 41 is read next.
    bool fits = i < s.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
    if (!fits) return -static_cast<long>(i);
  }
  return static_cast<long>(need + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    // ASCII, eight bytes at a time: most of what is checked is.
    std::uint64_t word = 0;
    // memcpy is used because the data need not be aligned. The mask tests the top bit of each of
    // the eight bytes, so this loop stops at the first word holding a non-ASCII byte, and the
    // per-sequence check takes over from there.
    while (bytes.size() >= sizeof word && (std::memcpy(&word, bytes.data(), sizeof word), (word & 0x8080808080808080u) == 0)) {
      bytes.remove_prefix(sizeof word);
    }
    if (bytes.empty()) break;
    long length = sequence_at(bytes);
    if (length < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    long length = sequence_at(bytes);
    if (length > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(length)));
    } else {
      out += "\xEF\xBF\xBD";
      // The negated length tells how many bytes the single replacement character stands for.
      length = -length;
    }
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Each %XY becomes one raw byte, which may be only part of a multibyte character, so UTF-8
      // is judged only once the whole text is decoded.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      // A % without two hex digits after it is kept as it is, so "100%" stays "100%".
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string os_error_reason(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in `buffer`.
  return strerror_r(error_number, buffer, sizeof buffer);
}

std::string os_error_text(int error_number) {
  return os_error_reason(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string quote_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    auto escape_code = [&](unsigned code) {
      out += "\\u{";
      if (code >= 0x10) out += kHex[code >> 4];
      out += kHex[code & 0xF];
      out += '}';
    };
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      escape_code(c);
      ++i;
    } else if (c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(path[i + 1]) <= 0x9F) {
      escape_code(static_cast<unsigned char>(path[i + 1]));  // C1 control characters
      i += 2;
    } else if (long length = sequence_at(path.substr(i)); length < 0) {
      out += "\\x";  // a byte that is not UTF-8
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else {
      // A valid character is copied unchanged, all of its bytes at once.
      out.append(path.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    }
  }
  out += '"';
  return out;
}

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

bool nested_deeper_than(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (in_string) {
      // Skipping the byte after a backslash stops an escaped quote from closing the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Example: with limit 2, "[{[" returns true at its third opener, where depth becomes 3.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Closers at depth zero are ignored, so stray ones in invalid text cannot wrap the unsigned
      // depth around.
      --depth;
    }
  }
  return false;
}

}  // namespace falavo
