// The pronunciation table and tools/pronunciation.mjs's use of it, line for
// line: spokenForm, withRules, clausesOf, givePhonemes and speechOf there are
// spoken_form, with_rules, clauses_of, give_phonemes and speech_of here, and
// the patterns are the same text compiled by PCRE2 with Unicode properties
// (std::regex has no \p{L}). A change to one side's logic is a change to both:
// host/tests/pronunciation_test.cpp compares them on the tool's own output.
#include "pronunciation.h"

#include <array>
#include <cstdint>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <glib.h>
#include <nlohmann/json.hpp>
#include <pcre2.h>

#include "pronunciation_table.h"

namespace falavo {

// A compiled pattern, matched from any thread (each match has its own data).
class Pattern {
 public:
  static Result<std::shared_ptr<const Pattern>> compile(std::string_view source, std::uint32_t options) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                     options | PCRE2_DOLLAR_ENDONLY, &error_code, &error_offset, nullptr);
    if (!code) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(error_code, message.data(), message.size());
      return Error{"pattern " + std::string(source) + ": " + reinterpret_cast<const char*>(message.data())};
    }
    return std::shared_ptr<const Pattern>(new Pattern(code));
  }

  // Every match of the pattern in `subject`, as JavaScript's String.replace
  // with a global pattern finds them, each replaced by `replace(groups)`,
  // where groups[0] is the whole match and an unset group is empty.
  template <class Replace>
  std::string replace_all(std::string_view subject, Replace replace) const {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    std::string out;
    std::size_t copied = 0;
    std::size_t start = 0;
    while (start <= subject.size()) {
      const int found = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                    0, data.get(), nullptr);
      if (found <= 0) break;
      const PCRE2_SIZE* at = pcre2_get_ovector_pointer(data.get());
      std::vector<std::string_view> groups;
      for (int i = 0; i < found; ++i) {
        const bool set = at[2 * i] != PCRE2_UNSET;
        groups.push_back(set ? subject.substr(at[2 * i], at[2 * i + 1] - at[2 * i]) : std::string_view{});
      }
      out.append(subject.substr(copied, at[0] - copied));
      out.append(replace(groups));
      copied = at[1];
      start = at[1];
      if (at[1] == at[0]) {  // an empty match: step over one character
        if (start >= subject.size()) break;
        ++start;
        while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80) ++start;
      }
    }
    out.append(subject.substr(std::min(copied, subject.size())));
    return out;
  }

  // The matches of a pattern with groups, in order (String.matchAll).
  std::vector<std::vector<std::optional<std::string_view>>> all_matches(std::string_view subject) const {
    std::vector<std::vector<std::optional<std::string_view>>> matches;
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    std::size_t start = 0;
    while (start <= subject.size()) {
      const int found = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                    0, data.get(), nullptr);
      if (found <= 0) break;
      const PCRE2_SIZE* at = pcre2_get_ovector_pointer(data.get());
      std::uint32_t group_count = 0;
      pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
      std::vector<std::optional<std::string_view>> groups;
      for (std::uint32_t i = 0; i <= group_count; ++i) {
        if (static_cast<int>(i) < found && at[2 * i] != PCRE2_UNSET) {
          groups.emplace_back(subject.substr(at[2 * i], at[2 * i + 1] - at[2 * i]));
        } else {
          groups.emplace_back(std::nullopt);
        }
      }
      matches.push_back(std::move(groups));
      start = at[1] > at[0] ? at[1] : at[1] + 1;
    }
    return matches;
  }

 private:
  struct CodeFree {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
  };
  struct MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
  };
  explicit Pattern(pcre2_code* code) : code_(code) {}
  std::unique_ptr<pcre2_code, CodeFree> code_;
};

namespace {

using nlohmann::json;

constexpr std::uint32_t kTextOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS;  // JavaScript's "giu"

std::shared_ptr<const Pattern> must_compile(std::string_view source, std::uint32_t options) {
  auto compiled = Pattern::compile(source, options);
  if (!compiled) std::abort();  // only for the fixed patterns below, which compile
  return compiled.value();
}

// The next word begins with a vowel: a written one (h is silent) or a vowel
// phoneme, after any stress mark, of a [[...]] word.
const Pattern& before_vowel() {
  static const auto pattern = must_compile(R"(s#\]\](\s+)(?=[aeiouáàâãéêíóôõúh]|\[\[[',]?[aeiouyAEIOU&]))",
                                           kTextOptions);
  return *pattern;
}

// A word of a clause (group 1: plain words and [[...]] groups) or the
// punctuation that ends the clause.
const Pattern& clause_token() {
  static const auto pattern = must_compile(R"(((?:\[\[.*?\]\]|[^\s.,?!:;[])+)|[.,?!:;]+)", PCRE2_UTF | PCRE2_UCP);
  return *pattern;
}

std::string escape_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^${}()|[]\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Words match whole (a hyphen ends a word), any case; ^ and $ tie a row to
// the start and end of the phrase.
Result<std::shared_ptr<const Pattern>> row_pattern(std::string_view words) {
  const bool at_start = words.starts_with('^');
  const bool at_end = words.ends_with('$');
  std::string_view body = words.substr(at_start ? 1 : 0);
  if (at_end && !body.empty()) body.remove_suffix(1);
  const std::string source = (at_start ? std::string("^") : std::string(R"((?<![\p{L}\p{M}]))")) +
                             escape_pattern(body) + (at_end ? "$" : R"((?![\p{L}\p{M}]))");
  return Pattern::compile(source, kTextOptions);
}

// The first character of UTF-8 text and its length in bytes.
std::pair<gunichar, std::size_t> first_character(std::string_view text) {
  if (text.empty()) return {0, 0};
  const gchar* start = text.data();
  const gchar* next = g_utf8_find_next_char(start, start + text.size());
  const std::size_t length = next ? static_cast<std::size_t>(next - start) : text.size();
  return {g_utf8_get_char_validated(start, static_cast<gssize>(length)), length};
}

std::string utf8_of(gunichar c) {
  std::array<gchar, 8> bytes{};
  const gint length = g_unichar_to_utf8(c, bytes.data());
  return std::string(bytes.data(), static_cast<std::size_t>(length));
}

// A respelling keeps the capital of the word it replaces.
std::string say_for(std::string_view found, const std::string& say) {
  const gunichar first = first_character(found).first;
  if (say.starts_with("[[") || g_unichar_tolower(first) == first) return say;
  auto [say_first, length] = first_character(say);
  return utf8_of(g_unichar_toupper(say_first)) + say.substr(length);
}

// Replaces text outside the [[...]] parts only; each part outside is matched
// on its own, as the tool splits the text before it replaces.
std::string replace_outside_phonemes(std::string_view text, const Pattern& pattern, const std::string& say) {
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t open = text.find("[[", at);
    std::size_t close = open == std::string_view::npos ? open : text.find("]]", open + 2);
    if (close == std::string_view::npos) open = text.size();
    out += pattern.replace_all(text.substr(at, open - at),
                               [&](const std::vector<std::string_view>& groups) { return say_for(groups[0], say); });
    if (open >= text.size()) break;
    out.append(text.substr(open, close + 2 - open));
    at = close + 2;
  }
  return out;
}

// JavaScript's replacement text: $1 … $99 for groups, $& for the match, $$ for $.
std::string expand(const std::string& replacement, const std::vector<std::string_view>& groups) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out += c;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '&') {
      out.append(groups[0]);
      ++i;
    } else if (next >= '0' && next <= '9') {
      std::size_t number = static_cast<std::size_t>(next - '0');
      std::size_t used = 1;
      if (i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9') {
        const std::size_t two = number * 10 + static_cast<std::size_t>(replacement[i + 2] - '0');
        if (two >= 1 && two < groups.size()) number = two, used = 2;
      }
      if (number >= 1 && number < groups.size()) {
        out.append(groups[number]);
        i += used;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

struct Clause {
  std::vector<std::string> words;
  std::string stop;
};

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && g_ascii_isspace(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !g_ascii_isspace(text[end])) ++end;
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The clauses of a text the voice reads, each as its words (a [[...]] group of
// several words split into one group per word) and the punctuation that ends it.
std::vector<Clause> clauses_of(std::string_view text) {
  std::vector<Clause> clauses;
  std::vector<std::string> words;
  for (const auto& match : clause_token().all_matches(text)) {
    if (!match[1]) {
      if (!words.empty()) clauses.push_back({std::move(words), std::string(*match[0])});
      words.clear();
      continue;
    }
    const std::string_view word = *match[1];
    if (word.size() >= 4 && word.starts_with("[[") && word.ends_with("]]") &&
        word.substr(2, word.size() - 4).find(']') == std::string_view::npos) {
      std::vector<std::string> parts = split_whitespace(word.substr(2, word.size() - 4));
      if (parts.empty()) parts.emplace_back();
      for (const std::string& part : parts) words.push_back("[[" + part + "]]");
    } else {
      words.emplace_back(word);
    }
  }
  if (!words.empty()) clauses.push_back({std::move(words), ""});
  return clauses;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string text_of(const std::vector<Clause>& clauses) {
  std::vector<std::string> parts;
  for (const Clause& clause : clauses) parts.push_back(join(clause.words, " ") + clause.stop);
  return join(parts, " ");
}

// JavaScript's split(' '): empty strings between doubled spaces included.
std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t space = text.find(' ', at);
    out.emplace_back(text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  return out;
}

// The text rewritten so that the voice says `target` (its phonemes by clause)
// where it now says `said`: each word the rules changed is given as its mended
// phonemes, and a clause whose words the voice joins or splits is given whole.
std::string give_phonemes(std::vector<Clause> clauses, const std::vector<std::string>& said,
                          const std::vector<std::string>& target) {
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (said[i] == target[i]) continue;
    const std::vector<std::string> have = split_spaces(said[i]);
    const std::vector<std::string> want = split_spaces(target[i]);
    if (have.size() == clauses[i].words.size() && want.size() == have.size()) {
      for (std::size_t j = 0; j < want.size(); ++j) {
        if (want[j] != have[j]) clauses[i].words[j] = "[[" + want[j] + "]]";
      }
    } else {
      clauses[i].words = {"[[" + target[i] + "]]"};
    }
  }
  return text_of(clauses);
}

// The text as one line, as the tool hands it to the voice.
std::string one_line(std::string_view text) {
  static const auto spaces = must_compile(R"(\s+)", PCRE2_UTF | PCRE2_UCP);
  return spaces->replace_all(text, [](const std::vector<std::string_view>&) { return std::string(" "); });
}

}  // namespace

std::string nfc(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> normal(
      g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC), &g_free);
  return normal ? std::string(normal.get()) : std::string(text);
}

Result<PronunciationTable> PronunciationTable::parse(std::string_view text) {
  json table = json::parse(text, nullptr, false);
  if (table.is_discarded() || !table.is_object()) return Error{"the pronunciation table is not JSON"};
  PronunciationTable out;
  try {
    out.voice_ = table.at("voice").get<std::string>();
    out.words_per_minute_ = table.at("speaking").at("rate").get<int>();
    out.word_gap_ = table.at("speaking").at("gap").get<int>();
    for (const json& group : table.at("rows")) {
      for (const json& row : group.at("rows")) {
        auto pattern = row_pattern(row.at(0).get<std::string>());
        if (!pattern) return Error{pattern.error()};
        out.rows_.push_back({row.at(0).get<std::string>(), row.at(1).get<std::string>(), pattern.value()});
      }
    }
    for (const json& rule : table.at("rules")) {
      auto pattern = Pattern::compile(rule.at("pattern").get<std::string>(), 0);
      if (!pattern) return Error{pattern.error()};
      out.rules_.push_back({rule.at("name").get<std::string>(), pattern.value(), rule.at("replacement").get<std::string>()});
    }
  } catch (const json::exception& error) {
    return Error{std::string("the pronunciation table: ") + error.what()};
  }
  return out;
}

const PronunciationTable& PronunciationTable::built_in() {
  static const PronunciationTable table = [] {
    auto parsed = parse(std::string_view(reinterpret_cast<const char*>(generated::kPronunciationTable),
                                           sizeof generated::kPronunciationTable));
    if (!parsed) std::abort();  // the build checks the file (pronunciation_test)
    return std::move(parsed).value();
  }();
  return table;
}

SpokenForm PronunciationTable::spoken_form(std::string_view phrase) const {
  SpokenForm out{nfc(phrase), {}};
  for (const PronunciationRow& row : rows_) {
    std::string next = replace_outside_phonemes(out.text, *row.pattern, row.say);
    if (next != out.text) out.used.push_back(row.words);
    out.text = std::move(next);
  }
  out.text = before_vowel().replace_all(out.text, [](const std::vector<std::string_view>& groups) {
    return "z]]" + std::string(groups.size() > 1 ? groups[1] : std::string_view{});
  });
  return out;
}

std::string PronunciationTable::with_rules(std::string_view phonemes, std::set<std::string>* applied) const {
  std::string out(phonemes);
  for (const PhonemeRule& rule : rules_) {
    std::string next = rule.pattern->replace_all(
        out, [&](const std::vector<std::string_view>& groups) { return expand(rule.replacement, groups); });
    if (next != out && applied) applied->insert(rule.name);
    out = std::move(next);
  }
  return out;
}

Result<Speech> PronunciationTable::speech_of(std::string_view phrase, const PhonemesOf& phonemes_of) const {
  constexpr int kPasses = 4;
  std::string text = spoken_form(phrase).text;
  auto said = phonemes_of(one_line(text));
  if (!said) return Error{said.error()};
  std::vector<std::string> target;
  for (const std::string& clause : said.value()) target.push_back(with_rules(clause));
  const auto readable = [](const std::string& candidate, const std::vector<std::string>& clauses) {
    return clauses_of(candidate).size() == clauses.size();
  };
  if (readable(text, said.value())) {
    for (int pass = 0; pass < kPasses && said.value() != target; ++pass) {
      std::string next = give_phonemes(clauses_of(text), said.value(), target);
      auto again = phonemes_of(one_line(next));
      if (!again) return Error{again.error()};
      if (!readable(next, again.value())) break;
      text = std::move(next);
      said = std::move(again);
    }
  }
  return Speech{text, join(target, " ")};
}

}  // namespace falavo
