// The page's JSON (see page_json.h): a small reader that follows JSON.parse
// where the general parser is stricter (lone surrogates) or loses the page's
// order, and a writer that follows JSON.stringify.
#include "page_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text.h"

namespace falavo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Picks one to four bytes by the code point's range and spreads its bits over them; U+00E9 is
// below 0x800 and becomes 0xC3 0xA9, U+1F600 becomes 0xF0 0x9F 0x98 0x80.
void append_utf8(std::string& out, std::uint32_t code) {
  // Surrogates are written in the same three-byte form as other code points
  // below U+10000, which is how a lone one is held.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The list under an ordered object, without its key-by-key lookups.
using Members = std::vector<std::pair<const std::string, OrderedJson>>;

// Where `key` already is among `members`: looked for one by one in a small
// object, by hash (`seen`, filled on first need) in a large one.
std::optional<std::size_t> find_member(const Members& members, std::unordered_map<std::string, std::size_t>& seen,
                                       const std::string& key) {
  // Up to 16 members a scan is cheaper than a map; past that the map is filled once with every
  // member and kept in step afterwards.
  constexpr std::size_t kSmall = 16;
  if (members.size() <= kSmall) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key) return i;
    }
    return std::nullopt;
  }
  if (seen.empty()) {
    for (std::size_t i = 0; i < members.size(); ++i) seen.emplace(members[i].first, i);
  }
  // One lookup both finds the key and, when it is new, records it at index members.size(), which
  // is where the caller appends it next; the map stays right only because every fresh key is
  // appended.
  const auto [found, fresh] = seen.try_emplace(key, members.size());
  if (fresh) return std::nullopt;
  return found->second;
}

// Recursive descent with one cursor, `at_`: each method starts at its token, leaves `at_` just
// past it, and returns nothing on any fault, which refuses the whole document.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // One value with only white space after it; "1 2" or "truex" leaves text behind and fails.
  std::optional<OrderedJson> document() {
    std::optional<OrderedJson> value = this->value(0);
    skip_space();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // Only the four JSON white-space characters count; a form feed or a non-breaking space stops the
  // skip and then fails as a token.
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Skips no space and checks no boundary after the word: value() has already skipped the space,
  // and a letter that follows is left to fail at the next take() or in document().
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  // `depth` counts the containers already open; a bracket met at depth kMaxJsonDepth is refused,
  // so at most kMaxJsonDepth levels nest.
  std::optional<OrderedJson> value(std::size_t depth) {
    skip_space();
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      if (depth >= kMaxJsonDepth) return std::nullopt;
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      std::optional<std::string> s = string();
      if (!s) return std::nullopt;
      return OrderedJson(std::move(*s));
    }
    if (word("true")) return OrderedJson(true);
    if (word("false")) return OrderedJson(false);
    if (word("null")) return OrderedJson(nullptr);
    return number();
  }

  std::optional<OrderedJson> object(std::size_t depth) {
    ++at_;
    OrderedJson out = OrderedJson::object();
    if (take('}')) return out;
    // The ordered object looks a key up by going through all of them; a learner's
    // progress has tens of thousands, so members are appended to its list directly
    // and a repeated key is found by hash.
    Members& members = out.get_ref<OrderedJson::object_t&>();
    std::unordered_map<std::string, std::size_t> seen;
    do {
      skip_space();
      // Keys must be strings, so a trailing comma as in {"a":1,} fails here on the '}'.
      if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
      std::optional<std::string> key = string();
      if (!key || !take(':')) return std::nullopt;
      std::optional<OrderedJson> member = value(depth);
      if (!member) return std::nullopt;
      // A repeated key keeps its place and takes the last value.
      if (std::optional<std::size_t> at = find_member(members, seen, *key)) {
        members[*at].second = std::move(*member);
      } else {
        members.emplace_back(std::move(*key), std::move(*member));
      }
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return out;
  }

  std::optional<OrderedJson> array(std::size_t depth) {
    ++at_;
    OrderedJson out = OrderedJson::array();
    if (take(']')) return out;
    do {
      std::optional<OrderedJson> item = value(depth);
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return out;
  }

  // Exactly four hex digits of either case; "00E9" gives 0xE9. The cursor moves even on failure,
  // but a failure refuses the whole document.
  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      const char* digit = std::find(kHex, kHex + 16, h >= 'A' && h <= 'F' ? static_cast<char>(h - 'A' + 'a') : h);
      if (digit == kHex + 16) return std::nullopt;
      code = code * 16 + static_cast<std::uint32_t>(digit - kHex);
    }
    return code;
  }

  // Entered on the opening quote; raw bytes below 0x20 are refused as JSON requires, and text that
  // ends before the closing quote gives nothing.
  std::optional<std::string> string() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        // A run of plain characters at once (the text as a whole was checked to be UTF-8).
        std::size_t end = at_ + 1;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20) {
          ++end;
        }
        out.append(text_, at_, end - at_);
        at_ = end;
        continue;
      }
      if (++at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::optional<std::uint32_t> code = hex4();
          if (!code) return std::nullopt;
          // A high surrogate followed by the escape of a low one is one character.
          if (*code >= 0xD800 && *code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            std::optional<std::uint32_t> low = hex4();
            if (low && *low >= 0xDC00 && *low < 0xE000) {
              *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              at_ = back;
            }
          }
          append_utf8(out, *code);
          break;
        }
        default:
          // Any other escaped character, such as \x or \', is refused, as JSON.parse refuses it.
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Follows the JSON grammar: an optional minus, a lone 0 or digits, then an optional fraction and
  // exponent each needing a digit; "01" reads as 0 with "1" left over, so it fails later.
  std::optional<OrderedJson> number() {
    const std::size_t start = at_;
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) return std::nullopt;
    }
    bool exponent_negative = false;
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) exponent_negative = text_[at_++] == '-';
      if (digits() == 0) return std::nullopt;
    }
    const std::string_view literal = text_.substr(start, at_ - start);
    double number = 0;
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), number);
    // Out of range, the exponent's sign picks infinity or zero and the literal's sign is put back:
    // 1e400 gives infinity, -1e-400 gives -0.
    if (error == std::errc::result_out_of_range) {
      // Beyond the doubles: the page reads Infinity, or zero.
      number = exponent_negative ? 0.0 : HUGE_VAL;
      if (literal.front() == '-') number = -number;
    } else if (error != std::errc() || end != literal.data() + literal.size()) {
      return std::nullopt;
    }
    return OrderedJson(number);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void write_string(std::string& out, std::string_view s) {
  out += '"';
  auto escape = [&out](unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      escape(c);
      ++i;
      continue;
    }
    // A lone surrogate in its three-byte form is written as its escape.
    if (c == 0xED && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0xA0 &&
        static_cast<unsigned char>(s[i + 1]) <= 0xBF && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      escape(0xD000u | ((static_cast<unsigned>(s[i + 1]) & 0x3Fu) << 6) | (static_cast<unsigned>(s[i + 2]) & 0x3Fu));
      i += 3;
      continue;
    }
    const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 0x80 && (i + length > s.size() || !utf8_valid(s.substr(i, length)))) {
      out += "\xEF\xBF\xBD";  // one invalid byte at a time
      ++i;
      continue;
    }
    out.append(s.substr(i, length));
    i += length;
  }
  out += '"';
}

// A key the page's objects keep first, in numeric order: an array index
// ("0" to "4294967294", written without leading zeros).
std::optional<std::uint32_t> array_index(const std::string& key) {
  // Empty, longer than ten digits or with a leading zero ("01") is not an index; ten digits at
  // most also keeps n within 64 bits.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967295 itself is not an index and stays among the other keys.
  if (n >= 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Objects are written in JavaScript's property order: index keys first in ascending numeric order,
// then the rest in stored order; {"b":1,"10":2,"2":3} is written {"2":3,"10":2,"b":1}.
void write_value(std::string& out, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      out += '{';
      std::vector<std::pair<std::uint32_t, const std::string*>> indices;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::optional<std::uint32_t> index = array_index(it.key())) indices.emplace_back(*index, &it.key());
      }
      // Pairs sort by their number first, so "2" comes before "10" though it would not as text.
      std::sort(indices.begin(), indices.end());
      bool first = true;
      auto member = [&](const std::string& key, const OrderedJson& v) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, v);
      };
      for (const auto& [index, key] : indices) member(*key, value.at(*key));
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!array_index(it.key())) member(it.key(), it.value());
      }
      out += '}';
      return;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const OrderedJson& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case OrderedJson::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case OrderedJson::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Integers are converted to double as the page would hold them; beyond 2^53 the low digits may
    // change.
    case OrderedJson::value_t::number_integer:
      out += js_number_text(static_cast<double>(value.get<std::int64_t>()));
      return;
    case OrderedJson::value_t::number_unsigned:
      out += js_number_text(static_cast<double>(value.get<std::uint64_t>()));
      return;
    case OrderedJson::value_t::number_float: out += js_number_text(value.get<double>()); return;
    default: out += "null"; return;
  }
}

}  // namespace

// The whole text is checked as UTF-8 first, which lets string() copy runs of plain bytes without
// looking at them.
std::optional<OrderedJson> parse_page_json(std::string_view text) {
  if (!utf8_valid(text)) return std::nullopt;
  return Reader(text).document();
}

std::string page_json_text(const OrderedJson& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string js_number_text(double number) {
  if (!std::isfinite(number)) return "null";
  if (number == 0) return "0";
  // The shortest digits that read back as the same double, and the exponent.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  if (error != std::errc()) return "null";
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // A '+' in the exponent is stepped over since from_chars takes no plus sign; a '-' is read with
  // the digits.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // the value is 0.digits × 10^n

  std::string out = negative ? "-" : "";
  // With digits "123" (k = 3): 1.23e4 has n = 5 and gives "12300"; 1.23 has n = 1, "1.23"; 1.23e-3
  // has n = -2, "0.00123"; 1.23e21 has n = 22, "1.23e+21".
  if (k <= n && n <= 21) {
    out.append(digits).append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n)).append(1, '.').append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-n), '0').append(digits);
  } else {
    out.append(digits, 0, 1);
    if (k > 1) out.append(1, '.').append(digits, 1);
    // The exponent is n - 1 with an explicit sign, as in 1e-7 or 1e+21.
    out.append(n - 1 < 0 ? "e-" : "e+").append(std::to_string(std::abs(n - 1)));
  }
  return out;
}

}  // namespace falavo
