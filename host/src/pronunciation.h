// The pronunciation table of tools/pronunciation.json, compiled into the
// program, and its use: the shipped recordings (tools/make-recordings, through
// falavo-voice) and the learner's own phrases are spoken through it alike. A
// phrase's digits, times, sums and abbreviations are spelt out
// (written_forms.h), the rows rewrite it, then the voice's own phonemes of
// each clause get the phoneme rules, and the words the rules change are given
// back to the voice as [[phonemes]]. Pure but for the phonemes, which the
// caller's function supplies (the voice in speech.h, or a stand-in in the tests).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace falavo {

class Pattern;  // a compiled Unicode regular expression (pattern.h)

struct PronunciationRow {
  std::string words;  // as the decks spell them; ^ and $ tie the row to the phrase's ends
  std::string say;    // what the voice is given instead
  std::shared_ptr<const Pattern> pattern;
};

struct PhonemeRule {
  std::string name;
  std::shared_ptr<const Pattern> pattern;
  std::string replacement;  // $1 … $9 are the pattern's groups
};

// The rows' and spellings' rewrite of a phrase and the rows (their words)
// and spellings (their names) that changed it.
struct SpokenForm {
  std::string text;
  std::vector<std::string> used;
};

// What the voice is given for a phrase and the phonemes it speaks it with
// (clauses joined by spaces). When the voice could not be brought to say
// them, `unsettled` names the rules it did not take and `said` is what it
// says instead; the text is then the last one tried, still spoken.
struct Speech {
  std::string text;
  std::string phonemes;
  std::vector<std::string> unsettled;
  std::string said;
  std::vector<std::string> rows;   // the rows that changed the phrase (their words)
  std::vector<std::string> rules;  // the rules that changed its phonemes, in table order
};

// The voice's phonemes of a text, one string per clause (Voice::phonemes).
using PhonemesOf = std::function<Result<std::vector<std::string>>(std::string_view text)>;

class PronunciationTable {
 public:
  // The table in the form of tools/pronunciation.json.
  static Result<PronunciationTable> parse(std::string_view json);
  // The table compiled into the program.
  static const PronunciationTable& built_in();

  const std::string& voice() const { return voice_; }
  int words_per_minute() const { return words_per_minute_; }
  int word_gap() const { return word_gap_; }

  SpokenForm spoken_form(std::string_view phrase) const;
  // One clause's phonemes with the rules applied; the names of the rules that
  // changed them are added to `applied` when given.
  std::string with_rules(std::string_view phonemes, std::set<std::string>* applied = nullptr) const;
  // The text to speak for `phrase` and its phonemes. The voice reads the text
  // anew after each change, up to four times; where it breaks the text into
  // other clauses than the punctuation shows, its clauses are given whole as
  // phonemes. A phrase it still says otherwise keeps the last text and names
  // the unsettled rules.
  Result<Speech> speech_of(std::string_view phrase, const PhonemesOf& phonemes_of) const;

 private:
  std::vector<std::string> unsettled_rules(const std::vector<std::string>& first_said,
                                           const std::vector<std::string>& said,
                                           const std::vector<std::string>& target) const;

  std::string voice_;
  int words_per_minute_ = 0;
  int word_gap_ = 0;
  std::vector<PronunciationRow> rows_;
  std::vector<PhonemeRule> rules_;
  std::vector<PhonemeRule> spellings_;  // respellings of the written phrase, after the rows
};

// `text` in Unicode normalisation form C (the decks' and the table's form).
std::string nfc(std::string_view text);

}  // namespace falavo
