// The pronunciation table of tools/pronunciation.json, compiled into the
// program, and what tools/pronunciation.mjs does with it, so a phrase the
// learner adds is spoken exactly as the shipped recordings were: the rows'
// rewrite of the written phrase, then the voice's own phonemes of each clause
// with the phoneme rules applied, words the rules change given back to the
// voice as [[phonemes]]. Pure but for the phonemes, which the caller's
// function supplies (the voice in speech.h, or a stand-in in the tests).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace falavo {

class Pattern;  // a compiled Unicode regular expression (pronunciation.cpp)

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

// The rows' rewrite of a phrase and the rows that changed it.
struct SpokenForm {
  std::string text;
  std::vector<std::string> used;
};

// What the voice is given for a phrase and the phonemes it speaks it with
// (clauses joined by spaces).
struct Speech {
  std::string text;
  std::string phonemes;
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
  // anew after each change; a phrase whose clauses the voice cannot be brought
  // to say as the rules want (they never settle, or it reads other clauses
  // than the text has) keeps the text of the last pass.
  Result<Speech> speech_of(std::string_view phrase, const PhonemesOf& phonemes_of) const;

 private:
  std::string voice_;
  int words_per_minute_ = 0;
  int word_gap_ = 0;
  std::vector<PronunciationRow> rows_;
  std::vector<PhonemeRule> rules_;
};

// `text` in Unicode normalisation form C (the decks' and the table's form).
std::string nfc(std::string_view text);

}  // namespace falavo
