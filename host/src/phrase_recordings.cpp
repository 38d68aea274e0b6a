// The learner's phrase recordings and their cache; see phrase_recordings.h.
#include "phrase_recordings.h"

#include <cerrno>
#include <system_error>

#include <sodium.h>

#include "disk.h"
#include "loudness.h"
#include "platform/system.h"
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

}  // namespace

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
  return data_dir / "voice" / (std::string(hex) + ".wav");
}

Result<std::string> make_phrase_recording(std::string_view text, const Voice& voice, const PronunciationTable& table) {
  auto speech = table.speech_of(text, [&voice](std::string_view said) { return voice.phonemes(said); });
  if (!speech) return Error{speech.error()};
  auto spoken = voice.speak(speech.value().text, table.words_per_minute(), table.word_gap());
  if (!spoken) return Error{spoken.error()};
  auto levelled = level_recording(spoken.value());
  if (!levelled) return Error{levelled.error()};
  return wav_bytes(levelled.value());
}

Result<std::string> phrase_recording(const fs::path& data_dir, std::string_view text, const Voice& voice) {
  const fs::path path = phrase_recording_path(data_dir, text);
  if (Result<std::string> kept = read_file_bytes(path); kept) {
    if (parse_wav(kept.value())) return std::move(kept).value();
  }
  auto made = make_phrase_recording(text, voice);
  if (!made) return made;
  // A damaged or unreadable copy is only a cache: it goes, and the new one takes its place.
  std::error_code ignored;
  fs::remove(path, ignored);
  if (create_dir_chain(path.parent_path())) (void)replace_file_atomically(path, made.value());
  return made;
}

Status forget_phrase_recording(const fs::path& data_dir, std::string_view text) {
  std::error_code error;
  fs::remove(phrase_recording_path(data_dir, text), error);
  if (error) return Error{"write: " + error.message()};
  return ok_status();
}

CommandResult speak_phrase_command(std::string_view text) {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  auto wav = phrase_recording(dir.value(), text, system_voice());
  if (!wav) return Error{wav.error()};
  return nlohmann::json{{"mime", "audio/wav"}, {"audio", base64(wav.value())}};
}

CommandResult forget_phrase_recording_command(std::string_view text) {
  Result<fs::path> dir = app_data_dir();
  if (!dir) return Error{"path: " + dir.error()};
  if (Status forgotten = forget_phrase_recording(dir.value(), text); !forgotten) return Error{forgotten.error()};
  return nlohmann::json(nullptr);
}

}  // namespace falavo
