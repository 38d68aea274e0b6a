// falavo-voice: the program's speaking path on the command line, so the
// recording generator (tools/make-recordings) and the tests use the very code
// that speaks the learner's phrases. Built with the tests, never installed.
//
//   falavo-voice --ipa         each line of standard input, a phrase: prints the
//                              text the voice is given, a tab, and its IPA
//   falavo-voice --phonemes    each line a phrase: prints one JSON object, {text,
//                              phonemes, rows, rules, unsettled}
//   falavo-voice --samples     each line a phrase: prints how many samples the
//                              voice speaks it in (before levelling)
//   falavo-voice --record DIR  each line "file<TAB>phrase": writes DIR/file, the
//                              phrase's MP3 as speak_phrase makes it; prints the file
//   falavo-voice --loudness WAV...  prints each file's integrated loudness
//                              (LUFS) and true peak (dBTP), tab-separated
//
// A rule the voice does not take is logged on standard error, as the program
// logs it. Exit status 1 on an error (named on standard error), 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "loudness.h"
#include "phrase_recordings.h"
#include "pronunciation.h"
#include "speech.h"

namespace {

using falavo::PronunciationTable;
using falavo::Speech;
using falavo::Voice;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

int fail(std::string_view what) {
  std::cerr << "falavo-voice: " << what << '\n';
  return 1;
}

falavo::Result<Speech> speech_of(const std::string& phrase, const Voice& voice) {
  auto speech = PronunciationTable::built_in().speech_of(
      phrase, [&voice](std::string_view text) { return voice.phonemes(text); });
  if (speech && !speech.value().unsettled.empty()) falavo::log_unsettled(phrase, speech.value());
  return speech;
}

// A mono 16-bit PCM WAV file's samples.
falavo::Result<falavo::Pcm> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return falavo::Error{path.string() + ": not a WAV file"};
  }
  falavo::Pcm pcm;
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string_view id(bytes.data() + at, 4);
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      format_ok = u16(body) == 1 && u16(body + 2) == 1 && u16(body + 14) == 16;
      pcm.rate = static_cast<int>(u32(body + 4));
    } else if (id == "data") {
      if (!format_ok) return falavo::Error{path.string() + ": not mono 16-bit PCM"};
      const std::size_t end = std::min(bytes.size(), body + size);
      for (std::size_t i = body; i + 1 < end; i += 2) pcm.samples.push_back(static_cast<std::int16_t>(u16(i)));
      return pcm;
    }
    at = body + size + (size & 1);
  }
  return falavo::Error{path.string() + ": no sound in the file"};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "--loudness") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto pcm = read_wav(args[i]);
      if (!pcm) return fail(pcm.error());
      auto measured = falavo::measure_loudness(pcm.value());
      if (!measured) return fail(measured.error());
      std::printf("%.4f\t%.4f\n", measured.value().integrated_lufs, measured.value().true_peak_dbtp);
    }
    return 0;
  }
  const bool known = mode == "--ipa" || mode == "--phonemes" || mode == "--samples" || mode == "--record";
  if (!known || (mode == "--record") != (args.size() == 2) || (mode != "--record" && args.size() != 1)) {
    std::cerr << "usage: falavo-voice --ipa | --phonemes | --samples | --record DIR | --loudness WAV...\n";
    return 2;
  }
  const PronunciationTable& table = PronunciationTable::built_in();
  const Voice voice(table.voice());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (mode == "--record") {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) return fail("--record reads lines of file<TAB>phrase");
      const std::string file = line.substr(0, tab);
      auto mp3 = falavo::make_phrase_recording(line.substr(tab + 1), voice, table);
      if (!mp3) return fail(file + ": " + mp3.error());
      std::ofstream out(std::filesystem::path(args[1]) / file, std::ios::binary | std::ios::trunc);
      out << mp3.value();
      if (!out.flush()) return fail(file + ": cannot be written");
      std::cout << file << '\n' << std::flush;
      continue;
    }
    auto speech = speech_of(line, voice);
    if (!speech) return fail(speech.error());
    const Speech& said = speech.value();
    if (mode == "--ipa") {
      auto ipa = voice.ipa(said.text);
      if (!ipa) return fail(ipa.error());
      std::cout << said.text << '\t' << join(ipa.value()) << '\n';
    } else if (mode == "--phonemes") {
      std::cout << nlohmann::json{{"text", said.text},   {"phonemes", said.phonemes}, {"rows", said.rows},
                                  {"rules", said.rules}, {"unsettled", said.unsettled}}
                       .dump()
                << '\n';
    } else {
      auto spoken = voice.speak(said.text, table.words_per_minute(), table.word_gap());
      if (!spoken) return fail(spoken.error());
      std::cout << spoken.value().samples.size() << '\n';
    }
    std::cout << std::flush;
  }
  return 0;
}
