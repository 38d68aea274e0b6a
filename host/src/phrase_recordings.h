// Recordings of the learner's own phrases, made on this machine: the phrase
// spoken by the Portuguese voice through the pronunciation table
// (pronunciation.h, speech.h), levelled to the shipped recordings' loudness
// (loudness.h), and kept as a WAV file in the data directory's voice/ folder
// under a name the host makes from a hash of the text. A damaged file there is
// made anew. The two page commands are speak_phrase and forget_phrase_recording.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "pronunciation.h"
#include "result.h"
#include "speech.h"

namespace falavo {

inline constexpr std::size_t kMaxPhraseCharacters = 200;

// Why a phrase from the page is refused (empty, more than 200 characters,
// control characters, not UTF-8), or ok.
Status check_phrase_text(std::string_view text);

// Where the phrase's recording is kept: <data dir>/voice/<sha-256 of the text in NFC>.wav.
std::filesystem::path phrase_recording_path(const std::filesystem::path& data_dir, std::string_view text);

// The phrase spoken and levelled, as WAV bytes. Errors: "voice: ...".
Result<std::string> make_phrase_recording(std::string_view text, const Voice& voice,
                                          const PronunciationTable& table = PronunciationTable::built_in());

// The phrase's WAV bytes from the cache, or made and cached. A recording that
// cannot be kept (a full disk) is still returned.
Result<std::string> phrase_recording(const std::filesystem::path& data_dir, std::string_view text, const Voice& voice);

// Removes the phrase's cached recording; fine when there is none ("write: ..." otherwise).
Status forget_phrase_recording(const std::filesystem::path& data_dir, std::string_view text);

// The page commands, their text already checked: {"mime": "audio/wav", "audio": <base64>}, and null.
CommandResult speak_phrase_command(std::string_view text);
CommandResult forget_phrase_recording_command(std::string_view text);

}  // namespace falavo
