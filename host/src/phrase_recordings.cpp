// The learner's phrase recordings and their cache; see phrase_recordings.h.
#include "phrase_recordings.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
#include <system_error>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk.h"
#include "loudness.h"
#include "mp3.h"
#include "text.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;

// The code point at `at` of valid UTF-8 text, and where the next one starts.
char32_t code_point_at(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return text[at++];
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  at += length;
  return c;
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Voice system_voice() { return Voice(PronunciationTable::built_in().voice()); }

// `pcm` read from `start` samples into it, or with -`start` of silence before it.
Pcm started_at(const Pcm& pcm, long start) {
  Pcm out{{}, pcm.rate};
  if (start < 0) out.samples.assign(static_cast<std::size_t>(-start), 0);
  const std::size_t skip = std::min<std::size_t>(start > 0 ? static_cast<std::size_t>(start) : 0, pcm.samples.size());
  out.samples.insert(out.samples.end(), pcm.samples.begin() + static_cast<std::ptrdiff_t>(skip), pcm.samples.end());
  return out;
}

// The lowest and highest loudness `pcm` reads at the starts decoders give the
// MP3 made of it (as if it began `offset` samples in): trimmed of the delays,
// with them, and with the Info tag's frame played as silence before them.
// Integrated loudness is measured in 400 ms blocks, so a short phrase reads up
// to a LU or two differently from one start to another.
Result<std::pair<double, double>> loudness_at_decoder_starts(const Pcm& pcm, long offset) {
  double lowest = 0;
  double highest = 0;
  bool first = true;
  constexpr long kDelays[] = {0, kMp3DecoderDelay, kMp3DecoderDelay + kMp3EncoderDelay};
  for (const long delay : kDelays) {
    auto got = measure_loudness(started_at(pcm, offset - delay), false);
    if (!got) return Error{got.error()};
    const double lufs = got.value().integrated_lufs;
    lowest = first ? lufs : std::min(lowest, lufs);
    highest = first ? lufs : std::max(highest, lufs);
    first = false;
  }
  return std::pair{lowest, highest};
}

// The phrase started up to 95 ms later, by the lead-in of silence that makes
// it read most alike at the decoders' starts; as much of the silence at its
// end is dropped, so it keeps its length.
Result<Pcm> with_best_lead_in(const Pcm& spoken) {
  constexpr int kSilent = 33;  // -60 dBFS
  std::size_t silent_end = 0;
  while (silent_end < spoken.samples.size() &&
         std::abs(spoken.samples[spoken.samples.size() - 1 - silent_end]) < kSilent) {
    ++silent_end;
  }
  Pcm best = spoken;
  double best_spread = std::numeric_limits<double>::infinity();
  for (int ms = 0; ms < 100; ms += 5) {
    const auto lead = static_cast<std::size_t>(std::lround(ms / 1000.0 * spoken.rate));
    if (lead > silent_end) break;
    Pcm moved = started_at(spoken, -static_cast<long>(lead));
    moved.samples.resize(spoken.samples.size());
    auto read = loudness_at_decoder_starts(moved, 0);
    if (!read) return Error{read.error()};
    const double spread = read.value().second - read.value().first;
    if (std::isfinite(spread) && spread < best_spread - 0.01) {
      best_spread = spread;
      best = std::move(moved);
      if (best_spread <= 0.1) break;  // alike enough: the aim is the middle
    }
  }
  return best;
}

// The recording levelled and encoded; the encoder loses a little of the top of
// the spectrum and may overshoot peaks, so the decoded sound is measured, at
// the middle of what decoders read, and the levelling aimed again, with a
// lower ceiling while the peak is too high. A sound that cannot get there
// keeps the closest take whose peaks are safe.
Result<std::string> levelled_mp3(const Pcm& spoken) {
  constexpr double kTolerance = 0.1;
  auto before = measure_loudness(spoken, false);
  if (!before) return Error{before.error()};
  if (!std::isfinite(before.value().integrated_lufs)) return mp3_bytes(spoken);  // silence: nothing to level
  auto lead_in = with_best_lead_in(spoken);
  if (!lead_in) return Error{lead_in.error()};
  // The encoder's low-pass takes some 0.3 to 0.5 LU off speech: aimed that much
  // louder, the first take is usually within the tolerance.
  constexpr double kEncodingLossLu = 0.4;
  double aim = kRecordingLufs + kEncodingLossLu;
  double ceiling = kFirstCeilingDbfs;
  std::optional<std::string> closest;
  double closest_miss = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto levelled = level_recording(lead_in.value(), aim, ceiling);
    if (!levelled) return Error{levelled.error()};
    auto mp3 = mp3_bytes(levelled.value());
    if (!mp3) return mp3;
    const std::optional<Pcm> decoded = decode_mp3(mp3.value());
    if (!decoded) return Error{"voice: the MP3 encoder made a recording that does not decode"};
    auto peak = measure_loudness(*decoded);
    if (!peak) return Error{peak.error()};
    // decode_mp3 gives the sound kMp3DecoderDelay samples in.
    auto read = loudness_at_decoder_starts(*decoded, kMp3DecoderDelay);
    if (!read) return Error{read.error()};
    const auto [lowest, highest] = read.value();
    if (!std::isfinite(lowest) || !std::isfinite(highest)) return mp3;  // too short to measure
    const double miss = kRecordingLufs - (lowest + highest) / 2;
    const bool peak_ok = peak.value().true_peak_dbtp < kRecordingMaxPeakDbtp - 0.1;
    if (peak_ok && std::abs(miss) <= kTolerance) return mp3;
    if (peak_ok && (!closest || std::abs(miss) < std::abs(closest_miss))) {
      closest = std::move(mp3).value();
      closest_miss = miss;
    }
    aim += miss;
    if (!peak_ok) ceiling -= 0.5;
  }
  if (closest) return std::move(*closest);
  return Error{"voice: the recording cannot be brought to its loudness"};
}

}  // namespace

void log_unsettled(std::string_view phrase, const Speech& speech) {
  std::string rules;
  for (const std::string& rule : speech.unsettled) rules += (rules.empty() ? "" : ", ") + rule;
  std::cerr << "[speak_phrase] the voice does not take the rule " << rules << " in \"" << phrase << "\": it says "
            << speech.said << ", not " << speech.phonemes << "; spoken as it says it\n"
            << std::flush;
}

Status check_phrase_text(std::string_view text) {
  if (!utf8_valid(text)) return Error{"the phrase is not valid UTF-8"};
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = code_point_at(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return Error{"the phrase holds a control character"};
    ++characters;
  }
  if (characters == 0) return Error{"the phrase is empty"};
  if (characters > kMaxPhraseCharacters) {
    return Error{"the phrase has " + std::to_string(characters) + " characters, more than " +
                 std::to_string(kMaxPhraseCharacters)};
  }
  return ok_status();
}

fs::path phrase_recording_path(const fs::path& data_dir, std::string_view text) {
  const std::string normal = nfc(text);
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(normal.data()), normal.size());
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return data_dir / "voice" / (std::string(hex) + ".mp3");
}

Result<std::string> make_phrase_recording(std::string_view text, const Voice& voice, const PronunciationTable& table) {
  auto speech = table.speech_of(text, [&voice](std::string_view said) { return voice.phonemes(said); });
  if (!speech) return Error{speech.error()};
  if (!speech.value().unsettled.empty()) log_unsettled(text, speech.value());
  auto spoken = voice.speak(speech.value().text, table.words_per_minute(), table.word_gap());
  if (!spoken) return Error{spoken.error()};
  return levelled_mp3(spoken.value());
}

Result<std::string> phrase_recording(const fs::path& data_dir, std::string_view text, const Voice& voice,
                                     TempNames& names) {
  const fs::path path = phrase_recording_path(data_dir, text);
  // Only a plain file in a real voice/ folder is served: a link at either name
  // (which could lead out of the data directory) goes, never followed, and the
  // recording is made anew.
  struct stat folder{};
  if (::lstat(path.parent_path().c_str(), &folder) == 0 && !S_ISDIR(folder.st_mode)) ::unlink(path.parent_path().c_str());
  if (Stored<std::string> kept = read_file_bytes(path); kept) {
    if (is_whole_mp3(kept.value())) return std::move(kept).value();
  }
  auto made = make_phrase_recording(text, voice);
  if (!made) return made;
  // A damaged or unreadable copy is only a cache: it goes, and the new one takes
  // its place; so does a WAV one kept by an older version.
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(fs::path(path).replace_extension(".wav"), ignored);
  if (create_dir_chain(path.parent_path())) (void)replace_file_atomically(path, made.value(), names);
  return made;
}

Status forget_phrase_recording(const fs::path& data_dir, std::string_view text) {
  const fs::path path = phrase_recording_path(data_dir, text);
  for (const fs::path& file : {path, fs::path(path).replace_extension(".wav")}) {
    std::error_code error;
    fs::remove(file, error);
    if (error) return Error{"write: " + error.message()};
  }
  return ok_status();
}

CommandResult speak_phrase_command(std::string_view text, Store& store) {
  const Result<fs::path>& dir = store.data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  auto mp3 = phrase_recording(dir.value(), text, system_voice(), store.temp_names());
  if (!mp3) return Error{mp3.error()};
  return nlohmann::json{{"mime", "audio/mpeg"}, {"audio", base64(mp3.value())}};
}

CommandResult forget_phrase_recording_command(std::string_view text, Store& store) {
  const Result<fs::path>& dir = store.data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  if (Status forgotten = forget_phrase_recording(dir.value(), text); !forgotten) return Error{forgotten.error()};
  return nlohmann::json(nullptr);
}

}  // namespace falavo
