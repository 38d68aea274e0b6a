// The program's port of the pronunciation table against the tool's own
// output: the rows' rewrite and the phoneme rules on cases worked out by
// tools/pronunciation.mjs, then every phrase of fixtures/pronunciation/speech.tsv
// (made by make-speech.mjs beside it) spoken through the real voice, which must
// give the same text and phonemes as the tool did.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "pronunciation.h"
#include "speech.h"

namespace falavo {
namespace {

const PronunciationTable& table() { return PronunciationTable::built_in(); }

TEST(Pronunciation, RowsRewriteAsTheToolDoes) {
  struct Case {
    std::string phrase, text;
    std::vector<std::string> used;
  };
  const Case cases[] = {
      {"Gosto de ti, gosto", "Gósto de ti, gosto", {"^gosto"}},                       // ^ ties to the start only
      {"Estou bem", "Estô [[b'&~j]]", {"bem", "estou"}},                              // rows in table order
      {"ESTOU", "Estô", {"estou"}},                                                   // any case, capital kept
      {"Bem-vindo", "[[b'&~j]]-vindo", {"bem"}},                                      // a hyphen ends a word
      {"Quero [[b'em]] bem", "Quéro [[b'em]] [[b'&~j]]", {"bem", "quero"}},           // never inside [[...]]
      {"és o meu", "[[Ez]] o meu", {"és"}},                                           // s# before a vowel is z
      {"Muito bem, olho", "[[m'u~jtU]] [[b'&~j]], olho", {"muito", "bem"}},           // ^olho$: the whole phrase
      {"olho", "ôlho", {"^olho$"}},
      {"Às três horas", "[[as#]] três hóras", {"três horas", "às"}},                  // capital À matches às
      {"compras ao", "[[k'o~p*&z]] ao", {"compras"}},
      {"tens água", "[[t'&~jz]] água", {"tens"}},                                     // before an accented vowel
      {"Gósto", "Gósto", {}},                                                         // already respelt
      {"Na\u0303o", "Não", {}},                                                       // NFC first
  };
  for (const Case& c : cases) {
    const SpokenForm got = table().spoken_form(c.phrase);
    EXPECT_EQ(got.text, c.text) << c.phrase;
    EXPECT_EQ(got.used, c.used) << c.phrase;
  }
}

TEST(Pronunciation, PhonemeRulesAsTheToolApplies) {
  struct Case {
    std::string said, mended;
    std::set<std::string> rules;
  };
  const Case cases[] = {
      {"pur- f&v'or-", "pu* f&v'o*", {"r-"}},
      {",ObRig'adU", ",Ob*ig'adU", {"R"}},
      {"s'iN", "s'i~", {"N after an oral vowel", "N after a nasal vowel"}},
      {"k'w&~NtU", "k'w&~tU", {"N after a nasal vowel"}},
      {"s'iNkU", "s'i~NkU", {"N after an oral vowel"}},  // [ŋ] stays before k
      {"s'eIS", "s'&IS", {"eI"}},
      {"t'en^U", "t'&n^U", {"e before a palatal"}},  // $1 keeps the stress mark
      {"tR'eZ 'o*&s#", "t*'ez 'o*&s#", {"R", "s before a vowel"}},
      {"l,igar-t@", "l,iga*t@", {"r-"}},
      {"b'OI", "b'OI", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> applied;
    EXPECT_EQ(table().with_rules(c.said, &applied), c.mended) << c.said;
    EXPECT_EQ(applied, c.rules) << c.said;
  }
}

TEST(Pronunciation, TableFromBrokenJsonIsRefused) {
  for (const char* text : {"", "[]", R"({"voice": "pt"})",
                           R"({"voice":"pt","speaking":{"rate":130,"gap":3},"rows":[],"rules":[{"name":"a","pattern":"(","replacement":""}]})"}) {
    EXPECT_FALSE(PronunciationTable::parse(text)) << text;
  }
  // A row's words are text, not a pattern: "(" is a plain character.
  EXPECT_TRUE(PronunciationTable::parse(
      R"({"voice":"pt","speaking":{"rate":130,"gap":3},"rows":[{"rows":[["(","x","y"]]}],"rules":[]})"));
}

TEST(Pronunciation, EveryFixturePhraseSpeaksAsTheTool) {
  std::ifstream fixture("host/tests/fixtures/pronunciation/speech.tsv");
  ASSERT_TRUE(fixture) << "run from the project root";
  const Voice voice(table().voice());
  std::string line;
  int count = 0;
  while (std::getline(fixture, line)) {
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    const std::string phrase = line.substr(0, tab1);
    auto speech = table().speech_of(phrase, [&voice](std::string_view text) { return voice.phonemes(text); });
    ASSERT_TRUE(speech) << phrase << ": " << speech.error();
    EXPECT_EQ(speech.value().text, line.substr(tab1 + 1, tab2 - tab1 - 1)) << phrase;
    EXPECT_EQ(speech.value().phonemes, line.substr(tab2 + 1)) << phrase;
    ++count;
  }
  EXPECT_GT(count, 250);
}

}  // namespace
}  // namespace falavo
