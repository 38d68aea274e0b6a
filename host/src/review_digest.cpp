// The review history's digest (review_digest.h). The page writes its lines with
// JSON.stringify in one shape, which is read here without building a JSON value;
// anything else is read as the page's JSON.parse would read it, so a line the page
// could count is counted the same, whoever wrote it.
#include "review_digest.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "page_json.h"

namespace falavo {
namespace {

enum Kind : int { kWrong = 0, kRight = 1, kUndo = 2 };

struct Line {
  std::string time;  // as the page will read it
  std::string deck, mode, phrase;
  Kind kind = kWrong;
};

// Reads a line in the page's own shape, left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool take(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // A whole number as JSON writes it, exact in a double.
  bool integer(std::string& out) {
    std::size_t n = 0;
    while (n < text_.size() && text_[n] >= '0' && text_[n] <= '9') n++;
    if (n == 0 || n > 15 || (n > 1 && text_[0] == '0')) return false;
    out.assign(text_.substr(0, n));
    text_.remove_prefix(n);
    return true;
  }
  bool small_integer() {
    std::string ignored;
    take("-");
    return integer(ignored);
  }
  // The characters of a string up to its closing quote, when it holds no escape
  // and no control character (otherwise the slow path reads it).
  bool plain_string(std::string& out) {
    for (std::size_t i = 0; i < text_.size(); i++) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') {
        out.assign(text_.substr(0, i));
        text_.remove_prefix(i + 1);
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }
  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::optional<Line> page_shaped(std::string_view text) {
  Line line;
  Cursor at(text);
  if (!at.take("{\"t\":") || !at.integer(line.time) || !at.take(",\"deck\":\"") || !at.plain_string(line.deck) ||
      !at.take(",\"phrase\":\"") || !at.plain_string(line.phrase) || !at.take(",\"mode\":\"")) {
    return std::nullopt;
  }
  if (at.take("flash\",")) {
    line.mode = "flash";
  } else if (at.take("write\",")) {
    line.mode = "write";
  } else {
    return std::nullopt;
  }
  if (at.take("\"undo\":true}")) {
    line.kind = kUndo;
  } else if (at.take("\"right\":")) {
    if (at.take("true")) {
      line.kind = kRight;
    } else if (at.take("false")) {
      line.kind = kWrong;
    } else {
      return std::nullopt;
    }
    if (!at.take(",\"lvl\":") || !at.small_integer()) return std::nullopt;
    // The number the host gives an answer's line (history.h).
    if (at.take(",\"seq\":") && !at.small_integer()) return std::nullopt;
    if (!at.take("}")) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!at.done()) return std::nullopt;
  return line;
}

// Any other line, as the page reads an answer: an object with a time, a deck, a
// phrase and a mode, and either "undo": true or "right" true or false.
std::optional<Line> any_shape(std::string_view text) {
  const std::optional<OrderedJson> value = parse_page_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto field = [&value](const char* name) -> const OrderedJson* {
    auto found = value->find(name);
    return found == value->end() ? nullptr : &*found;
  };
  const OrderedJson* t = field("t");
  const OrderedJson* deck = field("deck");
  const OrderedJson* phrase = field("phrase");
  const OrderedJson* mode = field("mode");
  if (!t || !t->is_number() || !deck || !deck->is_string() || !phrase || !phrase->is_string() || !mode ||
      !mode->is_string()) {
    return std::nullopt;
  }
  Line line;
  line.mode = mode->get<std::string>();
  if (line.mode != "flash" && line.mode != "write") return std::nullopt;
  const OrderedJson* undo = field("undo");
  const OrderedJson* right = field("right");
  if (undo && undo->is_boolean() && undo->get<bool>()) {
    line.kind = kUndo;
  } else if (right && right->is_boolean()) {
    line.kind = right->get<bool>() ? kRight : kWrong;
  } else {
    return std::nullopt;
  }
  line.time = js_number_text(t->get<double>());
  line.deck = deck->get<std::string>();
  line.phrase = phrase->get<std::string>();
  return line;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

}  // namespace

std::string review_digest(std::string_view lines) {
  std::string keys = "[";
  std::string rows = "[";
  std::unordered_map<std::string, std::size_t> known;
  std::uint64_t damaged = 0;
  std::string id;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view text = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (blank(text)) continue;
    std::optional<Line> line = page_shaped(text);
    if (!line) line = any_shape(text);
    if (!line) {
      damaged++;
      continue;
    }
    // Lengths first, so no deck or phrase can run into the next part.
    id.clear();
    id.append(std::to_string(line->deck.size())).append(1, ':').append(line->deck);
    id.append(line->mode).append(1, ':').append(line->phrase);
    auto [place, added] = known.try_emplace(id, known.size());
    if (added) {
      if (keys.size() > 1) keys += ',';
      keys += page_json_text(OrderedJson::array({line->deck, line->mode, line->phrase}));
    }
    if (rows.size() > 1) rows += ',';
    rows.append(line->time).append(1, ',').append(std::to_string(place->second)).append(1, ',');
    rows += static_cast<char>('0' + line->kind);
  }
  return "{\"keys\":" + keys + "],\"rows\":" + rows + "],\"damaged\":" + std::to_string(damaged) + "}";
}

}  // namespace falavo
