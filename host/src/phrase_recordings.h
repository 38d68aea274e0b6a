// Recordings of the learner's own phrases, made on this machine: the phrase
// spoken by the Portuguese voice through the pronunciation table
// (pronunciation.h, speech.h), levelled to the shipped recordings' loudness
// (loudness.h), encoded as MP3 like them (mp3.h), and kept in the data
// directory's voice/ folder under a name the host makes from a hash of the
// text. A damaged file there is made anew. The two page commands are
// speak_phrase and forget_phrase_recording.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "pronunciation.h"
#include "result.h"
#include "speech.h"
#include "store.h"

namespace falavo {

inline constexpr std::size_t kMaxPhraseCharacters = 200;

// Why a phrase from the page is refused (empty, more than 200 characters,
// control characters, not UTF-8), or ok.
Status check_phrase_text(std::string_view text);

// Where the phrase's recording is kept: <data dir>/voice/<sha-256 of the text in NFC>.mp3.
std::filesystem::path phrase_recording_path(const std::filesystem::path& data_dir, std::string_view text);

// The phrase spoken and levelled, as MP3 bytes whose decoded sound is at
// kRecordingLufs (within 0.1 LU, in the middle of what decoders starting it at
// different places read) with its true peak below kRecordingMaxPeakDbtp.
// Errors: "voice: ...".
Result<std::string> make_phrase_recording(std::string_view text, const Voice& voice,
                                          const PronunciationTable& table = PronunciationTable::built_in());

// Logs (on standard error) the rules the voice would not take for the phrase:
// it is spoken all the same, as the voice says it.
void log_unsettled(std::string_view phrase, const Speech& speech);

// The phrase's MP3 bytes from the cache, or made and cached (a WAV one an
// older version kept under the same name goes). A recording that
// cannot be kept (a full disk) is still returned.
Result<std::string> phrase_recording(const std::filesystem::path& data_dir, std::string_view text, const Voice& voice,
                                     TempNames& names);

// Removes the phrase's cached recording, MP3 or an older WAV; fine when there is none ("write: ..." otherwise).
Status forget_phrase_recording(const std::filesystem::path& data_dir, std::string_view text);

// The page commands, their text already checked: {"mime": "audio/mpeg", "audio": <base64>}, and null.
// The data directory is the store's.
CommandResult speak_phrase_command(std::string_view text, Store& store);
CommandResult forget_phrase_recording_command(std::string_view text, Store& store);

}  // namespace falavo
