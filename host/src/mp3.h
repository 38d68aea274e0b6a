// MP3 in memory through libmp3lame: the learner's phrase recordings are kept
// and played as MP3, like the shipped recordings (mono, 64 kbit/s constant
// bit rate at the voice's own sample rate), and decoded again to check what
// the encoding did to their loudness and peaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "speech.h"

namespace falavo {

inline constexpr int kRecordingKbps = 64;

// `pcm` as a mono constant-bit-rate MP3 at its own rate, with the encoder's
// Info tag (its length and delay) in the first frame. Errors: "voice: ...".
Result<std::string> mp3_bytes(const Pcm& pcm);

// True for MPEG audio layer III frames that fill the bytes exactly, after an
// optional ID3v2 tag and up to an ID3v1 tag at the end, agreeing with the
// length an Info/Xing tag gives; false for anything else (a cut, damaged or
// empty file).
bool is_whole_mp3(std::string_view bytes);

// The samples of a mono MP3 as a decoder that keeps the start delay plays
// them; nothing when it does not decode.
std::optional<Pcm> decode_mp3(std::string_view bytes);

}  // namespace falavo
