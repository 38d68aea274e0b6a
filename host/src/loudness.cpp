// Loudness measuring and levelling for the recordings the host makes; see
// loudness.h. The limiter runs in linear time.
#include "loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <ebur128.h>

namespace falavo {
namespace {

struct Ebur128Free {
  void operator()(ebur128_state* state) const noexcept { ebur128_destroy(&state); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Free>;

std::vector<double> to_doubles(const Pcm& pcm) {
  std::vector<double> out(pcm.samples.size());
  std::transform(pcm.samples.begin(), pcm.samples.end(), out.begin(), [](std::int16_t s) { return s / 32768.0; });
  return out;
}

Pcm to_pcm(const std::vector<double>& samples, int rate) {
  Pcm out;
  out.rate = rate;
  out.samples.reserve(samples.size());
  for (double s : samples) {
    out.samples.push_back(static_cast<std::int16_t>(std::clamp(std::round(s * 32768.0), -32768.0, 32767.0)));
  }
  return out;
}

Result<Loudness> measure(const std::vector<double>& samples, int rate, bool with_peak) {
  if (rate <= 0) return Error{"voice: no sample rate"};
  Ebur128 state(ebur128_init(1, static_cast<unsigned long>(rate), with_peak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK
                                                                           : EBUR128_MODE_I));
  if (!state) return Error{"voice: no memory to measure the loudness"};
  if (ebur128_add_frames_double(state.get(), samples.data(), samples.size()) != EBUR128_SUCCESS) {
    return Error{"voice: the loudness cannot be measured"};
  }
  Loudness out;
  if (ebur128_loudness_global(state.get(), &out.integrated_lufs) != EBUR128_SUCCESS) {
    return Error{"voice: the loudness cannot be measured"};
  }
  if (with_peak) {
    double peak = 0;
    if (ebur128_true_peak(state.get(), 0, &peak) != EBUR128_SUCCESS) return Error{"voice: the peak cannot be measured"};
    out.true_peak_dbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
  }
  return out;
}

// The peak between the samples as well as at them (dBTP), as BS.1770's true
// peak meter finds it: four times oversampled through a Hann-windowed sinc of
// 16 samples either side. The levelling measures
// each take with this (libebur128's true peak costs ten times as much); the
// result is checked with libebur128's.
double true_peak_dbtp(const std::vector<double>& samples) {
  constexpr int kOversampling = 4;
  constexpr int kReach = 16;
  constexpr double kPi = 3.14159265358979323846;
  static const auto weights = [] {
    std::array<std::array<double, 2 * kReach>, kOversampling - 1> w{};
    for (int p = 0; p < kOversampling - 1; ++p) {
      const double frac = static_cast<double>(p + 1) / kOversampling;
      for (int j = 0; j < 2 * kReach; ++j) {
        const double t = frac - (j + 1 - kReach);  // weight of sample n + j + 1 - kReach for the point n + frac
        const double sinc = std::sin(kPi * t) / (kPi * t);
        w[p][j] = sinc * 0.5 * (1 + std::cos(kPi * t / kReach));
      }
    }
    return w;
  }();
  std::vector<double> padded(samples.size() + 2 * kReach, 0.0);  // silence either side
  for (std::size_t i = 0; i < samples.size(); ++i) padded[i + kReach] = samples[i];
  double peak = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    peak = std::max(peak, std::abs(samples[n]));
    const double* x = padded.data() + n + 1;  // padded[n + 1] is sample n + 1 - kReach
    for (const auto& w : weights) {
      double v = 0;
      for (int j = 0; j < 2 * kReach; ++j) v += w[j] * x[j];
      peak = std::max(peak, std::abs(v));
    }
  }
  return peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

// The gain that never lets a sample pass the ceiling: each sample's allowed
// gain, the minimum over 3 ms either side, then averaged over the same span,
// so the gain moves smoothly and stays at or below what every sample allows.
// The minimum is taken in blocks of the window's width (van Herk/Gil-Werman),
// the mean from running sums, so the cost does not grow with the window.
std::vector<double> limit(const std::vector<double>& samples, int rate, double ceiling) {
  const std::size_t n = samples.size();
  const std::size_t half = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.003 * rate)));
  const std::size_t width = 2 * half + 1;
  // allowed[k] is the gain sample k - half allows; 1 (no limit) beyond the ends.
  const std::size_t padded = n + 2 * half + width;
  std::vector<double> allowed(padded, 1.0);
  for (std::size_t i = 0; i < n; ++i) allowed[i + half] = std::min(1.0, ceiling / std::max(std::abs(samples[i]), 1e-12));
  std::vector<double> from_start(padded), to_end(padded);
  for (std::size_t k = 0; k < padded; ++k) {
    from_start[k] = k % width == 0 ? allowed[k] : std::min(from_start[k - 1], allowed[k]);
  }
  for (std::size_t k = padded; k-- > 0;) {
    to_end[k] = (k + 1) % width == 0 || k + 1 == padded ? allowed[k] : std::min(to_end[k + 1], allowed[k]);
  }
  std::vector<double> sums(n + 1, 0.0);  // running sums of the windows' minima
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + std::min(to_end[i], from_start[i + width - 1]);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t first = i >= half ? i - half : 0;
    const std::size_t last = std::min(n - 1, i + half);
    out[i] = samples[i] * (sums[last + 1] - sums[first]) / static_cast<double>(last + 1 - first);
  }
  return out;
}

// Gain then limiting, aimed again from what the limited result measures.
Result<std::vector<double>> normalise(const std::vector<double>& samples, int rate, double loudness, double target,
                                      double ceiling_dbfs) {
  const double ceiling = std::pow(10.0, ceiling_dbfs / 20);
  double gain_db = target - loudness;
  std::vector<double> out;
  for (int round = 0; round < 8; ++round) {
    const double gain = std::pow(10.0, gain_db / 20);
    std::vector<double> gained(samples.size());
    std::transform(samples.begin(), samples.end(), gained.begin(), [gain](double s) { return s * gain; });
    const bool within = std::all_of(gained.begin(), gained.end(), [ceiling](double x) { return std::abs(x) <= ceiling; });
    out = within ? std::move(gained) : limit(gained, rate, ceiling);  // limiting changes nothing then
    auto got = measure(out, rate, false);
    if (!got) return Error{got.error()};
    const double miss = target - got.value().integrated_lufs;
    if (std::abs(miss) < 0.05) break;
    gain_db += miss;
  }
  return out;
}

}  // namespace

Result<Loudness> measure_loudness(const Pcm& pcm, bool with_true_peak) {
  return measure(to_doubles(pcm), pcm.rate, with_true_peak);
}

Result<Pcm> level_recording(const Pcm& pcm, double aim_lufs, double ceiling_dbfs) {
  constexpr double kTolerance = 0.1;
  const std::vector<double> samples = to_doubles(pcm);
  auto before = measure(samples, pcm.rate, false);
  if (!before) return Error{before.error()};
  if (!std::isfinite(before.value().integrated_lufs)) return pcm;  // silence: nothing to level
  // Samples held below the ceiling first; a true peak still above the limit
  // is made again with a lower ceiling.
  // A sound too short or too spiky to reach the loudness under the peak limit
  // (a click, a lone consonant) keeps the closest take whose peaks are safe.
  double ceiling = ceiling_dbfs;
  double aim = aim_lufs;
  std::optional<Pcm> closest;
  double closest_miss = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    auto levelled = normalise(samples, pcm.rate, before.value().integrated_lufs, aim, ceiling);
    if (!levelled) return Error{levelled.error()};
    Pcm out = to_pcm(levelled.value(), pcm.rate);
    const std::vector<double> quantised = to_doubles(out);
    auto got = measure(quantised, pcm.rate, false);
    if (!got) return Error{got.error()};
    const double miss = aim_lufs - got.value().integrated_lufs;
    // A little under the limit: the two meters' interpolations differ by hundredths of a dB.
    const bool peak_ok = true_peak_dbtp(quantised) < kRecordingMaxPeakDbtp - 0.1;
    if (peak_ok && std::abs(miss) <= kTolerance) return out;
    if (peak_ok && (!closest || std::abs(miss) < std::abs(closest_miss))) {
      closest = out;
      closest_miss = miss;
    }
    aim += miss;
    if (!peak_ok) ceiling -= 0.5;
  }
  if (closest) return std::move(*closest);
  return Error{"voice: the recording cannot be brought to its loudness"};
}

}  // namespace falavo
