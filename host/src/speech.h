// The speech seam: espeak-ng's library speaking a text into PCM in memory, and
// the voice's own phonemes of a text clause by clause (what `espeak-ng -x`
// prints). Platform-neutral: the macOS port links the same library. The
// library keeps one state for the whole process and is not thread-safe, so
// every use goes through one lock in speech.cpp; a Voice only names what to
// load. The pronunciation table (pronunciation.h) and the recordings' cache
// and loudness (phrase_recordings.h) sit above this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace falavo {

// Mono 16-bit samples at `rate` Hz.
struct Pcm {
  std::vector<std::int16_t> samples;
  int rate = 0;
};

class Voice {
 public:
  // `name`: the library's voice ("pt"); `data`: the folder of its voice data
  // (an espeak-ng-data folder), empty for the one the library was built with.
  explicit Voice(std::string name, std::filesystem::path data = {})
      : name_(std::move(name)), data_(std::move(data)) {}

  // The phonemes the voice reads `text` with at its normal speed, one string
  // per clause, in the library's ASCII phoneme letters; [[...]] in the text is
  // phoneme input. Errors: "voice: ...".
  Result<std::vector<std::string>> phonemes(std::string_view text) const;

  // The same clauses in the International Phonetic Alphabet (what
  // `espeak-ng --ipa` prints), UTF-8.
  Result<std::vector<std::string>> ipa(std::string_view text) const;

  // `text` spoken at `words_per_minute`, with `word_gap` tens of milliseconds
  // added between words, and a pause at its end. Errors: "voice: ...".
  Result<Pcm> speak(std::string_view text, int words_per_minute, int word_gap) const;

 private:
  Result<std::vector<std::string>> trace(std::string_view text, bool in_ipa) const;

  std::string name_;
  std::filesystem::path data_;
};

}  // namespace falavo
