// The pronunciation table and its use: a phrase's written forms spelt out,
// the rows' rewrite of it, the voice's own phonemes of each clause with the
// rules applied, and the words the rules change given back to the voice as
// phonemes until it says them so. The patterns are compiled by PCRE2 with
// Unicode properties (pattern.h) and read as JavaScript reads them, the form
// the table is written in.
#include "pronunciation.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "pattern.h"
#include "pronunciation_table.h"
#include "written_forms.h"

namespace falavo {

namespace {

using nlohmann::json;

constexpr std::uint32_t kTextOptions = kTextPatternOptions;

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

// The first character of UTF-8 text and its length in bytes (a byte that
// begins no character counts as one character of its own).
std::pair<utf8proc_int32_t, std::size_t> first_character(std::string_view text) {
  if (text.empty()) return {0, 0};
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                   static_cast<utf8proc_ssize_t>(text.size()), &c);
  if (length <= 0) return {static_cast<unsigned char>(text[0]), 1};
  return {c, static_cast<std::size_t>(length)};
}

std::string utf8_of(utf8proc_int32_t c) {
  std::array<utf8proc_uint8_t, 4> bytes{};
  const utf8proc_ssize_t length = utf8proc_encode_char(c, bytes.data());
  return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

// A respelling keeps the capital of the word it replaces.
std::string say_for(std::string_view found, const std::string& say) {
  const utf8proc_int32_t first = first_character(found).first;
  if (say.starts_with("[[") || utf8proc_tolower(first) == first) return say;
  auto [say_first, length] = first_character(say);
  return utf8_of(utf8proc_toupper(say_first)) + say.substr(length);
}

// Replaces text outside the [[...]] parts only, each part outside matched on
// its own; `replace` gets the match's groups.
template <class Replace>
std::string replace_outside_phonemes(std::string_view text, const Pattern& pattern, Replace replace) {
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t open = text.find("[[", at);
    std::size_t close = open == std::string_view::npos ? open : text.find("]]", open + 2);
    if (close == std::string_view::npos) open = text.size();
    out += pattern.replace_all(text.substr(at, open - at), replace);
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

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && ascii_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !ascii_space(text[end])) ++end;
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

// The voice's clauses given whole, as phonemes, in its order, ended by the
// text's last stop (a question keeps its rise).
std::string clause_by_clause(const std::vector<std::string>& target, const std::string& stop) {
  std::vector<std::string> parts;
  for (const std::string& clause : target) parts.push_back("[[" + clause + "]]");
  return join(parts, ", ") + stop;
}

std::string final_stop(const std::vector<Clause>& clauses) {
  if (clauses.empty()) return "";
  const std::string& stop = clauses.back().stop;
  for (const char c : {'?', '!', '.'}) {
    if (stop.find(c) != std::string::npos) return std::string(1, c);
  }
  return "";
}

// The text as one line, as the voice is given it.
std::string one_line(std::string_view text) {
  static const auto spaces = must_compile(R"(\s+)", PCRE2_UTF | PCRE2_UCP);
  return spaces->replace_all(text, [](const std::vector<std::string_view>&) { return std::string(" "); });
}

}  // namespace

std::string nfc(std::string_view text) {
  utf8proc_uint8_t* normal = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &normal, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(normal, &std::free);
  if (length < 0 || !normal) return std::string(text);  // not UTF-8: left as it is
  return std::string(reinterpret_cast<const char*>(normal), static_cast<std::size_t>(length));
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
    for (const json& spelling : table.value("spellings", json::array())) {
      auto pattern = Pattern::compile(spelling.at("pattern").get<std::string>(), kTextOptions);
      if (!pattern) return Error{pattern.error()};
      out.spellings_.push_back(
          {spelling.at("name").get<std::string>(), pattern.value(), spelling.at("replacement").get<std::string>()});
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
  SpokenForm out{spell_out_written_forms(nfc(phrase)), {}};
  for (const PronunciationRow& row : rows_) {
    std::string next = replace_outside_phonemes(
        out.text, *row.pattern, [&](const std::vector<std::string_view>& groups) { return say_for(groups[0], row.say); });
    if (next != out.text) out.used.push_back(row.words);
    out.text = std::move(next);
  }
  for (const PhonemeRule& spelling : spellings_) {
    std::string next = replace_outside_phonemes(out.text, *spelling.pattern, [&](const std::vector<std::string_view>& groups) {
      return expand(spelling.replacement, groups);
    });
    if (next != out.text) out.used.push_back(spelling.name);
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

std::vector<std::string> PronunciationTable::unsettled_rules(const std::vector<std::string>& first_said,
                                                            const std::vector<std::string>& said,
                                                            const std::vector<std::string>& target) const {
  // The rules that changed a word of the voice's first reading which it still
  // does not say as wanted (the whole clause where its words no longer line up).
  std::set<std::string> names;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (i < said.size() && said[i] == target[i]) continue;
    const std::vector<std::string> first = split_spaces(first_said[i]);
    const std::vector<std::string> want = split_spaces(target[i]);
    const std::vector<std::string> have = i < said.size() ? split_spaces(said[i]) : std::vector<std::string>{};
    const bool aligned = first.size() == want.size() && have.size() == want.size();
    for (const PhonemeRule& rule : rules_) {
      const std::vector<std::string> changed = split_spaces(rule.pattern->replace_all(
          first_said[i], [&](const std::vector<std::string_view>& groups) { return expand(rule.replacement, groups); }));
      if (changed == first) continue;
      bool missed = !aligned || changed.size() != first.size();
      for (std::size_t j = 0; !missed && j < first.size(); ++j) missed = changed[j] != first[j] && have[j] != want[j];
      if (missed) names.insert(rule.name);
    }
  }
  std::vector<std::string> out;
  for (const PhonemeRule& rule : rules_) {
    if (names.contains(rule.name)) out.push_back(rule.name);
  }
  if (out.empty()) out.emplace_back("the table's own phonemes");
  return out;
}

Result<Speech> PronunciationTable::speech_of(std::string_view phrase, const PhonemesOf& phonemes_of) const {
  constexpr int kPasses = 4;
  SpokenForm form = spoken_form(phrase);
  std::string text = std::move(form.text);
  auto said = phonemes_of(one_line(text));
  if (!said) return Error{said.error()};
  std::vector<std::string> target;
  std::set<std::string> applied;
  for (const std::string& clause : said.value()) target.push_back(with_rules(clause, &applied));
  const std::vector<std::string> first_said = said.value();
  for (int pass = 0; pass < kPasses && said.value() != target; ++pass) {
    std::vector<Clause> clauses = clauses_of(text);
    // Where the voice breaks the text into other clauses than its punctuation
    // shows, each of its clauses is given whole, as phonemes.
    std::string next = clauses.size() == target.size() && said.value().size() == target.size()
                           ? give_phonemes(std::move(clauses), said.value(), target)
                           : clause_by_clause(target, final_stop(clauses));
    auto again = phonemes_of(one_line(next));
    if (!again) return Error{again.error()};
    text = std::move(next);
    said = std::move(again);
  }
  Speech speech{text, join(target, " "), {}, {}, std::move(form.used), {}};
  for (const PhonemeRule& rule : rules_) {
    if (applied.contains(rule.name)) speech.rules.push_back(rule.name);
  }
  if (said.value() != target) {
    speech.unsettled = unsettled_rules(first_said, said.value(), target);
    speech.said = join(said.value(), " ");
  }
  return speech;
}

}  // namespace falavo
