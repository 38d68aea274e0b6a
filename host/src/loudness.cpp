// Loudness measuring and levelling for the recordings the host makes; see
// loudness.h. The limiter is tools/loudness.mjs's, in linear time.
#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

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

// The gain that never lets a sample pass the ceiling: each sample's allowed
// gain, the minimum over 3 ms either side, then averaged over the same span,
// so the gain moves smoothly and stays at or below what every sample allows.
std::vector<double> limit(const std::vector<double>& samples, int rate, double ceiling) {
  const std::size_t n = samples.size();
  const std::size_t half = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.003 * rate)));
  std::vector<double> allowed(n);
  for (std::size_t i = 0; i < n; ++i) allowed[i] = std::min(1.0, ceiling / std::max(std::abs(samples[i]), 1e-12));
  // Sliding minimum over [i - half, i + half].
  std::vector<double> lowest(n);
  std::deque<std::size_t> window;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (; next < n && next <= i + half; ++next) {
      while (!window.empty() && allowed[window.back()] >= allowed[next]) window.pop_back();
      window.push_back(next);
    }
    while (window.front() + half < i) window.pop_front();
    lowest[i] = allowed[window.front()];
  }
  // Mean over the same span.
  std::vector<double> sums(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + lowest[i];
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = i >= half ? i - half : 0;
    const std::size_t to = std::min(n - 1, i + half);
    out[i] = samples[i] * (sums[to + 1] - sums[from]) / static_cast<double>(to + 1 - from);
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
    out = limit(gained, rate, ceiling);
    auto got = measure(out, rate, false);
    if (!got) return Error{got.error()};
    const double miss = target - got.value().integrated_lufs;
    if (std::abs(miss) < 0.05) break;
    gain_db += miss;
  }
  return out;
}

void put_u16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(out, static_cast<std::uint16_t>(value >> 16));
}
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
std::uint16_t get_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

Result<Loudness> measure_loudness(const Pcm& pcm) { return measure(to_doubles(pcm), pcm.rate, true); }

Result<Pcm> level_recording(const Pcm& pcm) {
  constexpr double kTolerance = 0.1;
  const std::vector<double> samples = to_doubles(pcm);
  auto before = measure(samples, pcm.rate, false);
  if (!before) return Error{before.error()};
  if (!std::isfinite(before.value().integrated_lufs)) return pcm;  // silence: nothing to level
  // Samples held below -2 dBFS first; a true peak still above the limit is
  // made again with a lower ceiling.
  double ceiling = -2.0;
  double aim = kRecordingLufs;
  for (int attempt = 0; attempt < 12; ++attempt) {
    auto levelled = normalise(samples, pcm.rate, before.value().integrated_lufs, aim, ceiling);
    if (!levelled) return Error{levelled.error()};
    Pcm out = to_pcm(levelled.value(), pcm.rate);
    auto got = measure_loudness(out);
    if (!got) return Error{got.error()};
    const double miss = kRecordingLufs - got.value().integrated_lufs;
    const bool peak_ok = got.value().true_peak_dbtp < kRecordingMaxPeakDbtp;
    if (std::abs(miss) <= kTolerance && peak_ok) return out;
    aim += miss;
    if (!peak_ok) ceiling -= 0.5;
  }
  return Error{"voice: the recording cannot be brought to its loudness"};
}

std::string wav_bytes(const Pcm& pcm) {
  const auto data_size = static_cast<std::uint32_t>(pcm.samples.size() * 2);
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, static_cast<std::uint32_t>(pcm.rate));
  put_u32(out, static_cast<std::uint32_t>(pcm.rate) * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
  for (std::int16_t sample : pcm.samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

std::optional<Pcm> parse_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
  if (get_u32(bytes, 4) != bytes.size() - 8) return std::nullopt;
  std::optional<Pcm> out;
  bool format_ok = false;
  for (std::size_t at = 12; at < bytes.size();) {
    if (at + 8 > bytes.size()) return std::nullopt;
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t size = get_u32(bytes, at + 4);
    if (size > bytes.size() - at - 8) return std::nullopt;
    if (id == "fmt ") {
      if (size < 16 || get_u16(bytes, at + 8) != 1 || get_u16(bytes, at + 10) != 1 || get_u16(bytes, at + 22) != 16) {
        return std::nullopt;
      }
      out = Pcm{{}, static_cast<int>(get_u32(bytes, at + 12))};
      format_ok = out->rate > 0;
    } else if (id == "data") {
      if (!format_ok || size % 2 != 0 || size == 0) return std::nullopt;
      out->samples.resize(size / 2);
      for (std::size_t i = 0; i < size / 2; ++i) {
        out->samples[i] = static_cast<std::int16_t>(get_u16(bytes, at + 8 + 2 * i));
      }
    }
    at += 8 + size + (size % 2);
  }
  if (!format_ok || !out || out->samples.empty()) return std::nullopt;
  return out;
}

}  // namespace falavo
