// Loudness of speech as EBU R128 measures it (libebur128: integrated loudness
// in LUFS, true peak in dBTP), the levelling that brings a recording to the
// shipped recordings' loudness with its peaks held down (as tools/loudness.mjs
// does for them, without the MP3 encoder's lead-in, since the host writes WAV),
// and mono 16-bit WAV files in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "speech.h"

namespace falavo {

inline constexpr double kRecordingLufs = -20.0;      // the shipped recordings' loudness
inline constexpr double kRecordingMaxPeakDbtp = -1.0;  // their highest true peak

struct Loudness {
  double integrated_lufs = 0;  // -infinity for silence or less than 400 ms of sound
  double true_peak_dbtp = 0;
};

Result<Loudness> measure_loudness(const Pcm& pcm);

// `pcm` at kRecordingLufs (within 0.1 LU) with its true peak below
// kRecordingMaxPeakDbtp: gain, and a smooth limiter where the gain alone would
// push the peaks too high. Silence comes back as it is.
Result<Pcm> level_recording(const Pcm& pcm);

// Mono 16-bit PCM WAV.
std::string wav_bytes(const Pcm& pcm);
// The samples of a mono 16-bit PCM WAV whose chunks fill the file exactly;
// nothing for anything else (a cut or damaged file).
std::optional<Pcm> parse_wav(std::string_view bytes);

}  // namespace falavo
