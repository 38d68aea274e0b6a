// What a learner writes that is not read as it is written: digits, times of
// day, sums of money, percentages, ordinals and the usual abbreviations,
// spelt out as a Lisbon speaker says them, before the pronunciation table
// reads the phrase. The voice on its own reads "10h30" as "dez agá trinta",
// "1.º" as "um ordinal masculino" and a lone "1" as the oral [um]; and a dot
// or a comma inside such a form is a clause break for the table but not for
// the voice. Pure text to text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace falavo {

// The phrase with every such form written out in words:
//   "às 10h30" → "às dez e trinta", "9h" → "nove horas", "10:30" → "dez e trinta"
//   "1.º" → "primeiro", "2.ª" → "segunda", "n.º 5" → "número cinco"
//   "2,50 €" → "dois euros e cinquenta", "5 €" → "cinco euros", "0,80 €" → "oitenta cêntimos"
//   "20 %" → "vinte por cento", "1.500" → "mil e quinhentos", "2,5" → "dois vírgula cinco"
//   "Sr." "Sra." "D." "Dr." "Dra." "Av." "Prof." "Prof.ª" → "Senhor" "Senhora" "Dona" "Doutor"
//   "Doutora" "Avenida" "Professor" "Professora"
// A number before a feminine noun it can tell ("1 hora", "2 pessoas",
// "200 casas") takes the feminine form ("uma hora", "duas pessoas",
// "duzentas casas"). Everything else is left as it is.
std::string spell_out_written_forms(std::string_view phrase);

// A whole number in words, masculine or feminine ("mil e quinhentos",
// "duzentas e uma"); numbers from a million million up are read digit by digit.
std::string number_in_words(std::uint64_t number, bool feminine = false);

// An ordinal in words ("primeiro", "vigésima segunda"), 1 to 999; a larger one
// as its cardinal.
std::string ordinal_in_words(std::uint64_t number, bool feminine = false);

}  // namespace falavo
