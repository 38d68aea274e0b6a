// MP3 encoding, decoding and checking for the recordings the host makes; see mp3.h.
#include "mp3.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include <lame.h>

namespace falavo {
namespace {

struct LameClose {
  void operator()(lame_global_flags* flags) const noexcept { lame_close(flags); }
};
using Lame = std::unique_ptr<lame_global_flags, LameClose>;

struct HipExit {
  void operator()(hip_global_flags* hip) const noexcept { hip_decode_exit(hip); }
};
using Hip = std::unique_ptr<hip_global_flags, HipExit>;

// The library's messages would go to standard error; its results say enough.
void quiet(const char*, va_list) {}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct FrameHeader {
  std::size_t length = 0;       // bytes, header included
  std::size_t side_info = 0;    // bytes of side information after the header
};

// The layer III frame header at `at`, or nothing.
std::optional<FrameHeader> frame_at(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return std::nullopt;
  const std::uint32_t h = big_endian(bytes, at);
  if ((h >> 21) != 0x7FF) return std::nullopt;             // frame sync
  const unsigned version = (h >> 19) & 3;                  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const unsigned layer = (h >> 17) & 3;                    // 1: layer III
  const unsigned bitrate_index = (h >> 12) & 0xF;
  const unsigned rate_index = (h >> 10) & 3;
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
  static constexpr std::array<int, 15> kMpeg1Kbps{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::array<int, 15> kMpeg2Kbps{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::array<int, 3> kMpeg1Rates{44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[bitrate_index];
  const int rate = kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const bool mono = ((h >> 6) & 3) == 3;
  FrameHeader out;
  out.length = static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate) + ((h >> 9) & 1);
  out.side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return out;
}

}  // namespace

Result<std::string> mp3_bytes(const Pcm& pcm) {
  if (pcm.rate <= 0) return Error{"voice: no sample rate"};
  Lame lame(lame_init());
  if (!lame) return Error{"voice: the MP3 encoder cannot start"};
  lame_set_errorf(lame.get(), quiet);
  lame_set_debugf(lame.get(), quiet);
  lame_set_msgf(lame.get(), quiet);
  lame_set_num_channels(lame.get(), 1);
  lame_set_mode(lame.get(), MONO);
  lame_set_in_samplerate(lame.get(), pcm.rate);
  lame_set_out_samplerate(lame.get(), pcm.rate);
  lame_set_VBR(lame.get(), vbr_off);
  lame_set_brate(lame.get(), kRecordingKbps);
  lame_set_findReplayGain(lame.get(), 0);
  lame_set_bWriteVbrTag(lame.get(), 1);
  if (lame_init_params(lame.get()) < 0) return Error{"voice: the MP3 encoder refuses the voice's sample rate"};

  // As much room as the library asks for: 1.25 times the samples and 7200 bytes.
  std::vector<unsigned char> buffer(pcm.samples.size() + pcm.samples.size() / 4 + 7200);
  std::string out;
  const int written = lame_encode_buffer(lame.get(), pcm.samples.data(), pcm.samples.data(),
                                         static_cast<int>(pcm.samples.size()), buffer.data(),
                                         static_cast<int>(buffer.size()));
  if (written < 0) return Error{"voice: the MP3 encoder failed (" + std::to_string(written) + ")"};
  out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
  const int flushed = lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
  if (flushed < 0) return Error{"voice: the MP3 encoder failed (" + std::to_string(flushed) + ")"};
  out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(flushed));
  // The first frame was left blank for the Info tag, which needs the whole stream.
  std::array<unsigned char, 2880> tag{};
  const std::size_t tag_size = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
  if (tag_size == 0 || tag_size > tag.size() || tag_size > out.size()) {
    return Error{"voice: the MP3 encoder made no Info tag"};
  }
  out.replace(0, tag_size, reinterpret_cast<const char*>(tag.data()), tag_size);
  return out;
}

bool is_whole_mp3(std::string_view bytes) {
  std::size_t at = 0;
  if (bytes.size() >= 10 && bytes.substr(0, 3) == "ID3") {  // ID3v2: its size in 7-bit bytes
    std::size_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b & 0x80) return false;
      size = size << 7 | b;
    }
    at = 10 + size + ((static_cast<unsigned char>(bytes[5]) & 0x10) ? 10 : 0);
  }
  std::size_t end = bytes.size();
  if (end >= at + 128 && bytes.substr(end - 128, 3) == "TAG") end -= 128;  // ID3v1
  const std::size_t first = at;
  std::size_t frames = 0;
  while (at < end) {
    const auto frame = frame_at(bytes, at);
    if (!frame || frame->length > end - at) return false;
    if (frames == 0) {
      // An Info or Xing tag in the first frame, with its byte count, must match.
      const std::size_t tag = at + 4 + frame->side_info;
      if (tag + 12 <= at + frame->length) {
        const std::string_view id = bytes.substr(tag, 4);
        if (id == "Info" || id == "Xing") {
          const std::uint32_t flags = big_endian(bytes, tag + 4);
          std::size_t field = tag + 8;
          if (flags & 1) field += 4;  // the frame count comes first
          if ((flags & 2) && (field + 4 > at + frame->length || big_endian(bytes, field) != end - first)) return false;
        }
      }
    }
    at += frame->length;
    ++frames;
  }
  return frames > 0;
}

std::optional<Pcm> decode_mp3(std::string_view bytes) {
  if (!is_whole_mp3(bytes)) return std::nullopt;
  Hip hip(hip_decode_init());
  if (!hip) return std::nullopt;
  hip_set_errorf(hip.get(), quiet);
  hip_set_debugf(hip.get(), quiet);
  hip_set_msgf(hip.get(), quiet);
  std::vector<unsigned char> input(bytes.begin(), bytes.end());
  std::array<short, 1152> left{}, right{};
  mp3data_struct header{};
  Pcm out;
  // All the bytes go in with the first call; each call then gives at most one
  // frame's samples. The first calls give none (the Info tag, the decoder
  // filling up); once samples have come, none means the end.
  std::size_t size = input.size();
  for (int idle = 0;;) {
    const int got = hip_decode1_headers(hip.get(), input.data(), size, left.data(), right.data(), &header);
    size = 0;
    if (got < 0) return std::nullopt;
    if (got == 0) {
      if (!out.samples.empty()) break;
      if (++idle > 4) return std::nullopt;
      continue;
    }
    out.samples.insert(out.samples.end(), left.begin(), left.begin() + got);
  }
  out.rate = header.samplerate;
  if (out.rate <= 0 || out.samples.empty()) return std::nullopt;
  return out;
}

}  // namespace falavo
