// Loudness of speech as EBU R128 measures it (libebur128: integrated loudness
// in LUFS, true peak in dBTP), and the levelling that brings a recording to
// the recordings' loudness with its peaks held down (the shipped ones are
// made by this code too, through falavo-voice; the lead-in and the aiming at
// what the decoded MP3 reads are phrase_recordings.cpp's).
#pragma once

#include "result.h"
#include "speech.h"

namespace falavo {

inline constexpr double kRecordingLufs = -20.0;      // the shipped recordings' loudness
inline constexpr double kRecordingMaxPeakDbtp = -1.0;  // their highest true peak

struct Loudness {
  double integrated_lufs = 0;  // -infinity for silence or less than 400 ms of sound
  double true_peak_dbtp = 0;
};

// Measured by libebur128; the true peak (the costlier part) only when asked.
Result<Loudness> measure_loudness(const Pcm& pcm, bool with_true_peak = true);

inline constexpr double kFirstCeilingDbfs = -2.0;  // where samples are first held

// `pcm` at `aim_lufs` (within 0.1 LU) with its true peak below
// kRecordingMaxPeakDbtp: gain, and a smooth limiter where the gain alone would
// push the samples past `ceiling_dbfs` (lowered while the true peak is too
// high). Silence comes back as it is; a sound too short or too spiky to reach
// the loudness under the peak limit comes back as close to it as it gets.
// The MP3 made of it may read a little differently: the caller aims again.
Result<Pcm> level_recording(const Pcm& pcm, double aim_lufs = kRecordingLufs,
                            double ceiling_dbfs = kFirstCeilingDbfs);

}  // namespace falavo
