// The pronunciation table: the rows' and spellings' rewrite of a phrase, the
// phoneme rules, the written forms spelt out, a broken table refused, and a
// phrase the voice cannot be brought to say as the rules want still spoken,
// with the rules it did not take named.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "phrase_recordings.h"
#include "pronunciation.h"
#include "speech.h"
#include "written_forms.h"

namespace falavo {
namespace {

const PronunciationTable& table() { return PronunciationTable::built_in(); }

TEST(Pronunciation, RowsAndSpellingsRewriteThePhrase) {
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
      {"Às três horas", "[[as#]] três hóras", {"horas", "às"}},                       // capital À matches às
      {"Explica o exame", "Eisplica o exame", {"initial ex- before a consonant"}},    // a spelling keeps the capital
      {"Às 10h30", "[[as#]] dez e trinta", {"às"}},                                  // written forms first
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

TEST(Pronunciation, PhonemeRulesMendTheVoicesPhonemes) {
  struct Case {
    std::string said, mended;
    std::set<std::string> rules;
  };
  const Case cases[] = {
      {"pur- f&v'or-", "pu* f&v'o*", {"r-"}},
      {",ObRig'adU", ",Ob*ig'adU", {"R"}},
      {"s'iN", "s'i~", {"N after an oral vowel", "N after a nasal vowel"}},
      {"k'w&~NtU", "k'w&~tU", {"N after a nasal vowel"}},
      {"s'iNkU", "s'i~kU", {"N after an oral vowel", "N after a nasal vowel"}},  // no [ŋ] before k either
      {"g,&*'aZeIN", "g,&*'aZ&~j", {"nasal e at the end of a word"}},
      {"Z'eINty", "Z'e~ty", {"nasal e before a consonant"}},
      {"t&~mb'eIN", "t&~b'&~j", {"nasal e at the end of a word", "m after a nasal vowel"}},
      {"k,uNt'eINty", "k,o~t'e~ty", {"unstressed nasal o", "nasal e before a consonant", "N after a nasal vowel"}},
      {"l'impU", "l'i~pU", {"m after an oral vowel", "m after a nasal vowel"}},
      {"p'O*@-t&", "p'O*t&", {"tap before a consonant"}},
      {",ez'&~my", "iz'&~my", {"initial unstressed e"}},
      {"s,en^'O*&", "syn^'O*&", {"unstressed e"}},
      {"d,yv'emUs#", "dyv'emUs#", {"unstressed ɨ"}},
      {"d'iZl^'y k,y s'i~", "d'iZl^y k,y s'i~", {"stressed enclitic"}},
      {"f&l'ow", "f&l'o", {"ou"}},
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

// A table whose one rule the voice never takes: the phoneme Q it is given is
// none of its own, so it reads something else each time.
PronunciationTable never_settles() {
  auto table = PronunciationTable::parse(
      R"({"voice":"pt","speaking":{"rate":130,"gap":3},"rows":[],)"
      R"("rules":[{"name":"a as Q","pattern":"a","replacement":"Q"}]})");
  if (!table) std::abort();
  return std::move(table).value();
}

TEST(Pronunciation, UnsettledRulesAreNamedAndThePhraseStillSpoken) {
  const PronunciationTable table = never_settles();
  // A stand-in voice that says every text the same way: nothing it is given changes it.
  int reads = 0;
  auto speech = table.speech_of("casa", [&reads](std::string_view) {
    ++reads;
    return Result<std::vector<std::string>>(std::vector<std::string>{"k'az&"});
  });
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_EQ(speech.value().phonemes, "k'Qz&");
  EXPECT_EQ(speech.value().said, "k'az&");
  EXPECT_EQ(speech.value().unsettled, std::vector<std::string>{"a as Q"});
  EXPECT_EQ(reads, 5);  // the first reading and four more passes, no more

  // The real voice, through the path speak_phrase takes: a recording all the
  // same, and the log names the rule.
  testing::internal::CaptureStderr();
  auto mp3 = make_phrase_recording("Uma casa", Voice(table.voice()), table);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(mp3) << mp3.error();
  EXPECT_GT(mp3.value().size(), 1000u);
  EXPECT_NE(log.find("the voice does not take the rule a as Q in \"Uma casa\""), std::string::npos) << log;
}

TEST(Pronunciation, ClausesTheVoiceSplitsOtherwiseStillGetTheRules) {
  // The stand-in reads two clauses where the text has one: each is given whole,
  // as phonemes, and the text keeps the phrase's question mark.
  const PronunciationTable& built_in = table();
  std::vector<std::string> texts;
  auto speech = built_in.speech_of("Vai andar?", [&texts](std::string_view text) {
    texts.emplace_back(text);
    if (texts.size() == 1) return Result<std::vector<std::string>>(std::vector<std::string>{"v'aI", "&~Nd'ar-"});
    return Result<std::vector<std::string>>(std::vector<std::string>{"v'aI", "&~d'a*"});
  });
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_EQ(speech.value().text, "[[v'aI]], [[&~d'a*]]?");
  EXPECT_EQ(speech.value().phonemes, "v'aI &~d'a*");
  EXPECT_TRUE(speech.value().unsettled.empty());
}

TEST(WrittenForms, SpeltOutAsSaidInLisbon) {
  const std::pair<const char*, const char*> cases[] = {
      {"às 10h30", "às dez e trinta"},
      {"às 9h", "às nove horas"},
      {"1h", "uma hora"},
      {"21h05", "vinte e uma e cinco"},
      {"10:30", "dez e trinta"},
      {"1.º andar", "primeiro andar"},
      {"2.ª rua", "segunda rua"},
      {"22.º", "vigésimo segundo"},
      {"os 3.os", "os terceiros"},
      {"n.º 5", "número cinco"},
      {"N.º 12", "Número doze"},
      {"2,50 €", "dois euros e cinquenta"},
      {"1 €", "um euro"},
      {"5 €", "cinco euros"},
      {"€ 3,5", "três euros e cinquenta"},
      {"0,80 €", "oitenta cêntimos"},
      {"1.500", "mil e quinhentos"},
      {"1.250.000", "um milhão duzentos e cinquenta mil"},
      {"2026", "dois mil e vinte e seis"},
      {"100", "cem"},
      {"101", "cento e um"},
      {"20 %", "vinte por cento"},
      {"2,5", "dois vírgula cinco"},
      {"1 hora", "uma hora"},
      {"2 pessoas", "duas pessoas"},
      {"200 casas", "duzentas casas"},
      {"2 dias", "dois dias"},
      {"1 estação", "uma estação"},
      {"1", "um"},
      {"007", "zero zero sete"},
      {"Sr. Silva", "Senhor Silva"},
      {"a Sra. Costa", "a Senhora Costa"},
      {"D. Maria", "Dona Maria"},
      {"Dr. Sousa e Dra. Lima", "Doutor Sousa e Doutora Lima"},
      {"Av. da Liberdade", "Avenida da Liberdade"},
      {"o prof. e a Prof.ª", "o professor e a Professora"},
      {"Vitamina D.", "Vitamina D."},  // D. only before a name
      {"Sem números.", "Sem números."},
  };
  for (const auto& [written, said] : cases) EXPECT_EQ(spell_out_written_forms(written), said) << written;
  EXPECT_EQ(number_in_words(999'999'999'999), "novecentos e noventa e nove mil milhões novecentos e noventa e nove "
                                                "milhões novecentos e noventa e nove mil novecentos e noventa e nove");
  EXPECT_EQ(ordinal_in_words(1000), "mil");
}

}  // namespace
}  // namespace falavo
