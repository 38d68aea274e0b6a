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

// Where decoders start the sound of the MP3s mp3_bytes makes, in samples
// before it: gapless ones trim the encoder's delay (576) and their own (529);
// one that ignores both starts it kMp3DecoderDelay in (decode_mp3 does); one
// that also plays the Info tag's frame as silence, kMp3DecoderDelay + 576 in.
inline constexpr int kMp3EncoderDelay = 576;
inline constexpr int kMp3DecoderDelay = kMp3EncoderDelay + 529;

// The samples of a mono MP3, kMp3DecoderDelay samples of delay before the
// sound; nothing when it does not decode.
std::optional<Pcm> decode_mp3(std::string_view bytes);

}  // namespace falavo
