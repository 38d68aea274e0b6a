// Digits, times, money, ordinals and abbreviations spelt out; see written_forms.h.
#include "written_forms.h"

#include <array>
#include <set>
#include <vector>

#include "pattern.h"

namespace falavo {
namespace {

// PCRE2_UTF makes patterns and text UTF-8, so \p{L} and \p{M} see whole accented letters;
// PCRE2_UCP makes \d and \s follow Unicode too.
constexpr std::uint32_t kOptions = PCRE2_UTF | PCRE2_UCP;

// Indexed directly by value, so callers pass 0 to 19: a unit or a rest below twenty, or a single
// digit in digits_one_by_one.
constexpr std::array<const char*, 20> kUnits = {
    "zero", "um",    "dois",    "três",   "quatro",    "cinco",     "seis",      "sete",    "oito",     "nove",
    "dez",  "onze",  "doze",    "treze",  "catorze",   "quinze",    "dezasseis", "dezassete", "dezoito", "dezanove"};
constexpr std::array<const char*, 10> kTens = {"",         "",        "vinte",   "trinta",  "quarenta",
                                               "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
// Indexed by the hundreds digit; slot 1 serves only 101 to 199, since 100 on its own returns "cem"
// first.
constexpr std::array<const char*, 10> kHundreds = {"",           "cento",      "duzentos",  "trezentos",
                                                   "quatrocentos", "quinhentos", "seiscentos", "setecentos",
                                                   "oitocentos", "novecentos"};

constexpr std::array<const char*, 10> kOrdinalUnits = {"",      "primeiro", "segundo", "terceiro", "quarto",
                                                       "quinto", "sexto",    "sétimo",  "oitavo",   "nono"};
constexpr std::array<const char*, 10> kOrdinalTens = {"",           "décimo",      "vigésimo",  "trigésimo",
                                                      "quadragésimo", "quinquagésimo", "sexagésimo", "septuagésimo",
                                                      "octogésimo", "nonagésimo"};
constexpr std::array<const char*, 10> kOrdinalHundreds = {
    "",           "centésimo",   "ducentésimo",    "trecentésimo",  "quadringentésimo",
    "quingentésimo", "sexcentésimo", "septingentésimo", "octingentésimo", "nongentésimo"};

// The masculine ending -o(s) of a word turned feminine.
std::string feminine_of(std::string word) {
  // "duzentos" gives "duzentas" and "vigésimo" gives "vigésima"; a word with neither ending, such
  // as "cem" or "mil", comes back unchanged.
  if (word.ends_with("os")) return word.substr(0, word.size() - 2) + "as";
  if (word.ends_with("o")) return word.substr(0, word.size() - 1) + "a";
  return word;
}

std::string unit_in_words(std::uint64_t n, bool feminine) {
  if (n == 1) return feminine ? "uma" : "um";
  if (n == 2) return feminine ? "duas" : "dois";
  return kUnits[n];
}

// 1 to 999.
std::string below_thousand(std::uint64_t n, bool feminine) {
  if (n == 100) return "cem";
  std::vector<std::string> parts;
  if (n >= 100) {
    std::string hundreds = kHundreds[n / 100];
    // The n >= 200 guard keeps "cento" from becoming "centa"; from 200 up the ending turns, so 201
    // feminine gives "duzentas e uma".
    parts.push_back(feminine && n >= 200 ? feminine_of(hundreds) : hundreds);
  }
  const std::uint64_t rest = n % 100;
  if (rest >= 20) {
    parts.emplace_back(kTens[rest / 10]);
    if (rest % 10) parts.push_back(unit_in_words(rest % 10, feminine));
  } else if (rest > 0) {
    parts.push_back(unit_in_words(rest, feminine));
  }
  std::string out;
  // Every part is joined with " e ": 345 gives "trezentos e quarenta e cinco".
  for (const std::string& part : parts) out += (out.empty() ? "" : " e ") + part;
  return out;
}

std::string digits_one_by_one(std::string_view digits) {
  std::string out;
  for (char c : digits) {
    if (c < '0' || c > '9') continue;
    out += (out.empty() ? "" : " ") + std::string(kUnits[static_cast<std::size_t>(c - '0')]);
  }
  return out;
}

// The digits of a written number without its thousands dots.
std::string plain_digits(std::string_view written) {
  std::string out;
  for (char c : written) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// A written whole number (digits, thousands dots allowed) in words; a run with
// a leading zero ("007") or too long to be a quantity is read digit by digit.
std::string whole_in_words(std::string_view written, bool feminine) {
  const std::string digits = plain_digits(written);
  if (digits.empty()) return std::string(written);
  // Thirteen digits or more start at a million million, which number_in_words would also read
  // digit by digit, and the cut keeps std::stoull in range; "007" gives "zero zero sete".
  if ((digits.size() > 1 && digits[0] == '0') || digits.size() > 12) return digits_one_by_one(digits);
  return number_in_words(std::stoull(digits), feminine);
}

// Decimals after the comma: "5" → "cinco", "05" → "zero cinco".
std::string decimals_in_words(std::string_view digits) {
  // A leading zero must be heard, so "05" goes digit by digit, while "25" reads "vinte e cinco".
  if (digits.size() > 1 && digits[0] == '0') return digits_one_by_one(digits);
  return whole_in_words(digits, false);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only the bytes A to Z change; the bytes of a multibyte letter such as "Ç" stay, so an
    // accented capital will not match the lowercase sets.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A noun a number may count that is plainly feminine: the common ones, the
// endings that are always feminine (-ção, -dade, -agem…), and -a but for the
// masculine nouns in -a a learner meets.
bool feminine_noun(std::string_view word) {
  static const std::set<std::string, std::less<>> kFeminine = {
      "vez",    "vezes",  "noite",  "noites",   "tarde",  "tardes", "mulher", "mulheres", "chave",
      "chaves", "colher", "colheres", "manhã",  "manhãs", "maçã",   "maçãs",  "irmã",     "irmãs",
      "parte",  "partes", "gente",  "sandes",   "flor",   "flores", "cor",    "cores",    "lei",
      "leis",   "mãe",    "mães",   "ponte",    "pontes", "fonte",  "fontes", "frase",    "frases",
      "classe", "classes", "nuvem", "nuvens",   "ordem",  "ordens", "imagem", "imagens",  "rede",
      "redes",  "sede",   "fome",   "febre",    "carne",  "carnes", "neve",   "pele",     "tosse"};
  static const std::set<std::string, std::less<>> kMasculineInA = {
      "dia",      "dias",     "mapa",    "mapas",    "problema", "problemas", "programa", "programas",
      "sistema",  "sistemas", "tema",    "temas",    "clima",    "idioma",    "idiomas",  "telefonema",
      "telefonemas", "cinema", "cinemas", "planeta", "planetas", "poema",     "poemas",   "drama",
      "dramas",   "pijama",   "pijamas", "guarda",   "guardas",  "policia",   "pianista", "turista",
      "turistas", "artista",  "artistas", "jornalista", "jornalistas", "motorista", "motoristas", "colega",
      "colegas",  "atleta",   "atletas"};
  const std::string lower = lower_ascii(word);
  // The two lists are checked before the ending rules, so "dia" is masculine though it ends in -a.
  if (kFeminine.contains(lower)) return true;
  if (kMasculineInA.contains(lower)) return false;
  for (const char* ending : {"ção", "ções", "são", "sões", "dade", "dades", "agem", "agens", "ite", "ites"}) {
    // Sizes are in bytes, and "ção" is five bytes in UTF-8; at least two more bytes must precede
    // the ending, so "nação" counts while the bare word "são" does not.
    if (lower.ends_with(ending) && lower.size() > std::string_view(ending).size() + 1) return true;
  }
  // Any other word of two or more bytes ending in -a or -as is feminine; an empty word, when no
  // noun follows the number, is not.
  return lower.size() > 1 && (lower.ends_with("a") || lower.ends_with("as"));
}

// The abbreviation's word with the capital of how it was written.
std::string with_capital_of(std::string_view written, std::string word) {
  if (!written.empty() && written[0] >= 'A' && written[0] <= 'Z' && !word.empty() && word[0] >= 'a' && word[0] <= 'z') {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
  }
  return word;
}

using Groups = std::vector<std::string_view>;

// An index past the end gives an empty view, so callers can ask for an optional group without a
// size check.
std::string_view group(const Groups& groups, std::size_t i) { return i < groups.size() ? groups[i] : std::string_view{}; }

// Titles and addresses: Sr. Sra. Sr.ª Dr. Dra. Dr.ª Av. Prof. Prof.ª Profª, and
// D. before a name.
std::string spell_abbreviations(std::string_view text) {
  // Group 1 is the abbreviation, group 2 an ª after its dot (Sr.ª), group 3 an ª straight after it
  // (Profª); the lookbehind stops a match inside a longer word.
  static const auto titles = must_compile(R"((?<![\p{L}\p{M}])(sra|sr|dra|dr|av|prof)(?:\.(ª)?|(ª)))", kTextPatternOptions);
  // D. becomes Dona only before a capital letter, and the lookahead leaves the spaces and the name
  // in place.
  static const auto dona = must_compile(R"((?<![\p{L}\p{M}])D\.(?=\s*\p{Lu}))", kOptions);
  std::string out = titles->replace_all(text, [](const Groups& g) {
    const std::string key = lower_ascii(group(g, 1));
    const bool feminine_mark = !group(g, 2).empty() || !group(g, 3).empty();
    // "sra" and "dra" are feminine whatever the mark says; any other key left by the pattern is
    // "prof".
    std::string word = key == "sr"    ? (feminine_mark ? "senhora" : "senhor")
                       : key == "sra" ? "senhora"
                       : key == "dr"  ? (feminine_mark ? "doutora" : "doutor")
                       : key == "dra" ? "doutora"
                       : key == "av"  ? "avenida"
                                      : (feminine_mark ? "professora" : "professor");
    return with_capital_of(group(g, 1), word);
  });
  return dona->replace_all(out, [](const Groups&) { return std::string("Dona"); });
}

// n.º and n.os.
std::string spell_number_sign(std::string_view text) {
  // Group 2 is a º or ° after an optional dot and space, group 3 the plural "os" after a dot; the
  // number after it is left to spell_numbers, so "n.º 5" becomes "número 5" here.
  static const auto sign = must_compile(R"((?<![\p{L}\p{M}\d])([nN])(?:\.?\s?([º°])|\.(os)(?![\p{L}\p{M}])))", kOptions);
  return sign->replace_all(text, [](const Groups& g) {
    return with_capital_of(group(g, 1), group(g, 3).empty() ? "número" : "números");
  });
}

// A number as written: thousands dots, an optional decimal comma.
constexpr std::string_view kNumber = R"((\d{1,3}(?:\.\d{3})+|\d+)(?:,(\d+))?)";

// 2,50 € → dois euros e cinquenta; 5 € → cinco euros; € 0,80 → oitenta cêntimos.
std::string spell_money(std::string_view text) {
  static const auto after = must_compile(std::string(R"((?<![\d\p{L}]))") + std::string(kNumber) + R"(\s?€)", kOptions);
  // The closing lookahead refuses a match followed by a separator and a digit, so a longer number
  // is not cut short.
  static const auto before = must_compile(std::string(R"(€\s?)") + std::string(kNumber) + R"((?![\d,.]\d))", kOptions);
  const auto euros = [](const Groups& g) {
    const std::string whole = plain_digits(group(g, 1));
    std::string cents(group(g, 2));
    if (cents.size() == 1) cents += '0';
    if (cents.size() > 2) cents.resize(2);
    // "0,80 €" has no euros and gives "oitenta cêntimos"; "2,50 €" gives "dois euros e cinquenta";
    // "0,00 €" has neither and falls through to "zero euros".
    const bool no_euros = whole.empty() || std::stoull(whole) == 0;
    const bool no_cents = cents.empty() || cents == "00";
    const std::string cents_words = no_cents ? "" : number_in_words(std::stoull(cents));
    if (no_euros && !no_cents) return cents_words + (cents == "01" ? " cêntimo" : " cêntimos");
    std::string out = whole_in_words(group(g, 1), false) + (whole == "1" ? " euro" : " euros");
    if (!no_cents) out += " e " + cents_words;
    return out;
  };
  // The amount-then-sign pass runs first; its words hold no €, so the second pass sees only signs
  // written before an amount.
  return before->replace_all(after->replace_all(text, euros), euros);
}

std::string number_with_decimals(const Groups& g, bool feminine) {
  // With decimals the whole part stays masculine: "2,5 horas" gives "dois vírgula cinco horas",
  // while "2 horas" gives "duas horas".
  std::string out = whole_in_words(group(g, 1), feminine && group(g, 2).empty());
  if (!group(g, 2).empty()) out += " vírgula " + decimals_in_words(group(g, 2));
  return out;
}

// 20 % → vinte por cento.
std::string spell_percent(std::string_view text) {
  static const auto percent = must_compile(std::string(R"((?<![\d\p{L}]))") + std::string(kNumber) + R"(\s?%)", kOptions);
  return percent->replace_all(text, [](const Groups& g) { return number_with_decimals(g, false) + " por cento"; });
}

// The hour (feminine) and its minutes: "dez e trinta", "nove horas", "uma hora".
std::string time_in_words(std::string_view hours, std::string_view minutes) {
  const std::uint64_t hour = std::stoull(std::string(hours));
  const std::uint64_t minute = minutes.empty() ? 0 : std::stoull(std::string(minutes));
  const std::string hour_words = number_in_words(hour, true);
  // "1h" gives "uma hora"; "9h" and "10:00" give "nove horas" and "dez horas".
  if (minute == 0) return hour_words + (hour == 1 ? " hora" : " horas");
  return hour_words + " e " + number_in_words(minute);
}

// 10h30, 9h, 9 h, 10:30.
std::string spell_times(std::string_view text) {
  // Hours 0 to 23, then h, then optional two-digit minutes with m or min; no digit, letter, comma,
  // dot or colon may precede the hour, so "2,5h" is not read as a time.
  static const auto with_h =
      must_compile(R"((?<![\d\p{L},.:])([01]?\d|2[0-3])\s?h(?:([0-5]\d)(?:m(?:in)?)?)?(?![\p{L}\d]))", kOptions);
  static const auto with_colon = must_compile(R"((?<![\d\p{L},.:])([01]?\d|2[0-3]):([0-5]\d)(?![\d:]))", kOptions);
  const auto time = [](const Groups& g) { return time_in_words(group(g, 1), group(g, 2)); };
  // The colon form refuses a following digit or colon, so "10:30:15" is not taken for a time by
  // this pass.
  return with_colon->replace_all(with_h->replace_all(text, time), time);
}

// 1.º 2.ª 3º 1.os 2.as.
std::string spell_ordinals(std::string_view text) {
  static const auto ordinal =
      must_compile(R"((?<![\d\p{L},.])(\d+)(?:\.?\s?([ºª°])|\.([oa])s)(?![\p{L}\d]))", kOptions);
  return ordinal->replace_all(text, [](const Groups& g) {
    const std::string digits = plain_digits(group(g, 1));
    if (digits.size() > 12) return std::string(g[0]);
    const bool feminine = group(g, 2) == "ª" || group(g, 3) == "a";
    std::string words = ordinal_in_words(std::stoull(digits), feminine);
    if (group(g, 3).empty()) return words;
    std::string plural;  // every word takes the plural: vigésimos primeiros
    std::size_t at = 0;
    // Adds s to each word in turn: "21.os" gives "vigésimo primeiro" and then "vigésimos
    // primeiros"; after the last word `at` passes the end and the loop stops.
    while (at <= words.size()) {
      std::size_t space = words.find(' ', at);
      if (space == std::string::npos) space = words.size();
      plural += (plural.empty() ? "" : " ") + words.substr(at, space - at) + "s";
      at = space + 1;
    }
    return plural;
  });
}

// Any other number, feminine before a feminine noun.
std::string spell_numbers(std::string_view text) {
  static const auto number = must_compile(
      std::string(R"((?<![\d\p{L}]))") + std::string(kNumber) + R"((?![\d\p{L}])(?=(?:\s+([\p{L}\p{M}]+))?))", kOptions);
  return number->replace_all(text, [](const Groups& g) {
    return number_with_decimals(g, feminine_noun(group(g, 3)));
  });
}

}  // namespace

std::string number_in_words(std::uint64_t number, bool feminine) {
  if (number == 0) return "zero";
  // From a million million up the number is read digit by digit.
  if (number >= 1'000'000'000'000ULL) return digits_one_by_one(std::to_string(number));
  const std::uint64_t billions = number / 1'000'000'000;  // mil milhões
  const std::uint64_t millions = number / 1'000'000 % 1000;
  const std::uint64_t thousands = number / 1000 % 1000;
  const std::uint64_t rest = number % 1000;
  struct Part {
    std::uint64_t count;
    std::string words;
  };
  std::vector<Part> parts;
  // Milhão is masculine, so billions and millions stay masculine while thousands and the rest
  // follow `feminine`: 2 000 000 000 gives "dois mil milhões", and 201 000 feminine gives
  // "duzentas e uma mil".
  if (billions) parts.push_back({billions, (billions == 1 ? std::string("mil") : below_thousand(billions, false) + " mil") + " milhões"});
  if (millions) parts.push_back({millions, millions == 1 ? "um milhão" : below_thousand(millions, false) + " milhões"});
  if (thousands) parts.push_back({thousands, thousands == 1 ? "mil" : below_thousand(thousands, feminine) + " mil"});
  if (rest) parts.push_back({rest, below_thousand(rest, feminine)});
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      // "e" before the last group when it is below a hundred or whole hundreds:
      // mil e quinhentos, dois mil e vinte, but mil duzentos e cinquenta.
      const bool last = i + 1 == parts.size();
      const std::uint64_t count = parts[i].count;
      // 1500 is "mil" plus "quinhentos" (whole hundreds), giving "mil e quinhentos"; 1250 gives
      // "mil duzentos e cinquenta"; 2020 gives "dois mil e vinte"; groups before the last take a
      // space only.
      out += last && (count < 100 || count % 100 == 0) ? " e " : " ";
    }
    out += parts[i].words;
  }
  return out;
}

std::string ordinal_in_words(std::uint64_t number, bool feminine) {
  // Zero and anything past 999 are read as the cardinal, so 1000 gives "mil".
  if (number == 0 || number > 999) return number_in_words(number, feminine);
  std::vector<std::string> words;
  if (number >= 100) words.emplace_back(kOrdinalHundreds[number / 100]);
  // The tens word needs a non-zero tens digit: 105 gives "centésimo quinto".
  if (number % 100 >= 10) words.emplace_back(kOrdinalTens[number / 10 % 10]);
  if (number % 10) words.emplace_back(kOrdinalUnits[number % 10]);
  std::string out;
  for (std::string& word : words) out += (out.empty() ? "" : " ") + (feminine ? feminine_of(word) : word);
  return out;
}

// Order matters: abbreviations and the number sign lose their dots first, and money, percent,
// times and ordinals become words before spell_numbers, which would otherwise read "2,50 €" as
// "dois vírgula cinquenta €".
std::string spell_out_written_forms(std::string_view phrase) {
  std::string text = spell_abbreviations(phrase);
  text = spell_number_sign(text);
  text = spell_money(text);
  text = spell_percent(text);
  text = spell_times(text);
  text = spell_ordinals(text);
  return spell_numbers(text);
}

}  // namespace falavo
