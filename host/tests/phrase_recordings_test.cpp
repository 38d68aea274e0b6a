// Recordings of the learner's own phrases: what the page may send, the voice
// missing, the recording's format and its loudness once decoded, the MP3
// check, the cache (miss, hit, a damaged file made anew, an older WAV one,
// removal) and the two page commands through dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "dispatcher.h"
#include "loudness.h"
#include "mp3.h"
#include "phrase_recordings.h"
#include "speech.h"
#include "support/support.h"

namespace falavo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using test::put;
using test::slurp;

const Voice& pt() {
  static const Voice voice("pt");
  return voice;
}

TEST(PhraseText, BoundsAndEncoding) {
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"plain", "Bom dia", nullptr},
      {"accents", "Não sei, às três horas", nullptr},
      {"200 characters of two bytes", [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }(), nullptr},
      {"empty", "", "the phrase is empty"},
      {"201 characters", std::string(201, 'a'), "the phrase has 201 characters, more than 200"},
      {"line feed", "Bom\ndia", "the phrase holds a control character"},
      {"NUL", std::string("Bom\0dia", 7), "the phrase holds a control character"},
      {"C1 control", "Bom\xC2\x85" "dia", "the phrase holds a control character"},
      {"DEL", "Bom\x7F", "the phrase holds a control character"},
      {"cut sequence", "Bom \xC3", "the phrase is not valid UTF-8"},
      {"overlong", "\xC0\xAF", "the phrase is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    Status checked = check_phrase_text(c.text);
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.refusal) << c.name;
    } else {
      EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error());
    }
  }
}

TEST(PhraseRecording, VoiceDataMissingIsAVoiceError) {
  test::TempDir empty;
  const Voice nowhere("pt", empty.path());
  auto made = make_phrase_recording("Bom dia", nowhere);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("voice: ")) << made.error();
  // A voice the library does not have.
  auto unknown = Voice("xx-nonexistent").speak("Bom dia", 130, 3);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("voice: the voice xx-nonexistent is not installed")) << unknown.error();
  // The system's voice still works after both.
  EXPECT_TRUE(make_phrase_recording("Bom dia", pt()));
}

// The MPEG-2 layer III frames of a mono 64 kbit/s MP3 at 22 050 Hz: where each starts.
std::vector<std::size_t> frame_starts(const std::string& mp3) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 4 <= mp3.size();) {
    starts.push_back(at);
    at += 72 * 64000 / 22050 + ((static_cast<unsigned char>(mp3[at + 2]) >> 1) & 1);
  }
  return starts;
}

TEST(PhraseRecording, MonoMp3AtTheRecordingsLoudnessOnceDecoded) {
  for (const char* phrase : {"Bom dia", "Às três horas vou ao mercado com a minha irmã.", "Olá",
                             "Queres uma cerveja? Sim, por favor", "Ah!"}) {
    auto made = make_phrase_recording(phrase, pt());
    ASSERT_TRUE(made) << made.error();
    const std::string& mp3 = made.value();
    ASSERT_GT(mp3.size(), 4u);
    // MPEG-2 layer III without CRC, 64 kbit/s, 22 050 Hz, mono; the Info tag in the first frame.
    EXPECT_EQ(static_cast<unsigned char>(mp3[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(mp3[1]), 0xF3);
    EXPECT_EQ(static_cast<unsigned char>(mp3[2]) & 0xFC, 0x80);
    EXPECT_EQ(static_cast<unsigned char>(mp3[3]) >> 6, 3);
    EXPECT_EQ(mp3.substr(4 + 9, 4), "Info");
    EXPECT_TRUE(is_whole_mp3(mp3));
    auto pcm = decode_mp3(mp3);
    ASSERT_TRUE(pcm) << phrase;
    EXPECT_EQ(pcm->rate, 22050);
    EXPECT_GT(pcm->samples.size(), 22050u / 2) << phrase;  // at least half a second of speech
    auto loudness = measure_loudness(*pcm);
    ASSERT_TRUE(loudness);
    EXPECT_NEAR(loudness.value().integrated_lufs, kRecordingLufs, 0.5) << phrase;
    EXPECT_LT(loudness.value().true_peak_dbtp, kRecordingMaxPeakDbtp) << phrase;
    // As a gapless decoder plays it, the delays trimmed: a short phrase reads
    // differently there, and the levelling aims between the two.
    const Pcm gapless{{pcm->samples.begin() + kMp3DecoderDelay, pcm->samples.end()}, pcm->rate};
    auto trimmed = measure_loudness(gapless);
    ASSERT_TRUE(trimmed);
    EXPECT_NEAR(trimmed.value().integrated_lufs, kRecordingLufs, 0.5) << phrase;
  }
}

TEST(PhraseRecording, LoudAndQuietInputBothReachTheTarget) {
  Pcm tone{{}, 22050};
  for (int i = 0; i < 22050; ++i) {  // one second at 440 Hz, at full scale and at -40 dBFS
    tone.samples.push_back(static_cast<std::int16_t>(32767 * std::sin(2 * 3.14159265358979 * 440 * i / 22050.0)));
  }
  Pcm quiet = tone;
  for (auto& s : quiet.samples) s = static_cast<std::int16_t>(s / 100);
  for (const Pcm* input : {&tone, &quiet}) {
    auto levelled = level_recording(*input);
    ASSERT_TRUE(levelled) << levelled.error();
    auto got = measure_loudness(levelled.value());
    ASSERT_TRUE(got);
    EXPECT_NEAR(got.value().integrated_lufs, kRecordingLufs, 0.1);
    EXPECT_LT(got.value().true_peak_dbtp, kRecordingMaxPeakDbtp);
  }
  // Clicks cannot reach the loudness under the peak limit: they come back as
  // loud as they may, peaks held (what the voice makes of "[[x").
  Pcm clicks{std::vector<std::int16_t>(13230, 0), 22050};
  for (std::size_t i = 0; i < clicks.samples.size(); i += 2205) clicks.samples[i] = 8000;
  auto clicked = level_recording(clicks);
  ASSERT_TRUE(clicked) << clicked.error();
  auto click_loudness = measure_loudness(clicked.value());
  ASSERT_TRUE(click_loudness);
  EXPECT_LT(click_loudness.value().true_peak_dbtp, kRecordingMaxPeakDbtp);
  EXPECT_GT(click_loudness.value().integrated_lufs, measure_loudness(clicks).value().integrated_lufs);
  EXPECT_TRUE(make_phrase_recording("[[x", pt()));

  // Silence is not raised to noise.
  Pcm silence{std::vector<std::int16_t>(22050, 0), 22050};
  auto kept = level_recording(silence);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value().samples, silence.samples);
}

TEST(PhraseRecording, Mp3CheckRefusesDamagedFiles) {
  Pcm tone{{}, 22050};
  for (int i = 0; i < 22050; ++i) tone.samples.push_back(static_cast<std::int16_t>(8000 * std::sin(i * 0.1)));
  auto encoded = mp3_bytes(tone);
  ASSERT_TRUE(encoded) << encoded.error();
  const std::string good = encoded.value();
  const std::vector<std::size_t> starts = frame_starts(good);
  ASSERT_GT(starts.size(), 3u);
  ASSERT_EQ(starts.back() + 72 * 64000 / 22050 + ((static_cast<unsigned char>(good[starts.back() + 2]) >> 1) & 1),
            good.size());
  auto decoded = decode_mp3(good);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rate, 22050);
  EXPECT_GE(decoded->samples.size(), tone.samples.size());  // the encoder's and decoder's delays before it

  // Tags around the frames are fine.
  const std::string id3v2 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  for (const std::string& tagged : {id3v2 + good, good + id3v1, id3v2 + good + id3v1}) {
    EXPECT_TRUE(is_whole_mp3(tagged)) << tagged.size();
  }
  std::string no_sync = good;
  no_sync[starts[2]] = 0;
  std::string layer_one = good;
  layer_one[1] = static_cast<char>(0xF7);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case bad[] = {
      {"empty", ""},
      {"a byte short", good.substr(0, good.size() - 1)},
      {"a byte more", good + "x"},
      // Whole frames, but fewer than the Info tag counts.
      {"cut after a frame", good.substr(0, starts[starts.size() / 2])},
      {"a frame without sync", no_sync},
      {"layer I", layer_one},
      {"a WAV", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)},
      {"only a tag", id3v2},
      {"a tag longer than the file", std::string("ID3\x04\x00\x00\x00\x00\x7F\x7F", 10) + good},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(is_whole_mp3(c.bytes)) << c.name;
    EXPECT_FALSE(decode_mp3(c.bytes)) << c.name;
  }
}

TEST(PhraseRecording, CacheMissHitDamageAndRemoval) {
  test::TempDir data;
  TempNames names;
  const std::string phrase = "Gosto muito de ti";
  const fs::path file = phrase_recording_path(data.path(), phrase);
  EXPECT_EQ(file.parent_path(), data.path() / "voice");
  EXPECT_EQ(file.filename().string().size(), 64u + 4u);  // sha-256 in hex, ".mp3": never a name from the page
  EXPECT_EQ(file.extension(), ".mp3");
  EXPECT_NE(file, phrase_recording_path(data.path(), "Gosto muito de ti!"));

  // A WAV recording an older version kept of the phrase goes when the MP3 is made.
  const fs::path old_wav = fs::path(file).replace_extension(".wav");
  put(old_wav, "RIFF\x24\x00\x00\x00WAVE");
  auto first = phrase_recording(data.path(), phrase, pt(), names);  // miss: made and kept
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(slurp(file) == first.value());
  EXPECT_TRUE(is_whole_mp3(first.value()));
  EXPECT_EQ(test::tree(data.path() / "voice"), std::vector<std::string>{file.filename().string()});

  // Hit: the voice is not asked again (a voice with no data would fail).
  test::TempDir empty;
  auto again = phrase_recording(data.path(), phrase, Voice("pt", empty.path()), names);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again.value() == first.value());
  // The same phrase in decomposed form is the same recording.
  EXPECT_EQ(phrase_recording_path(data.path(), "Na\u0303o"), phrase_recording_path(data.path(), "N\u00e3o"));

  // A link at the file's name or at voice/'s is never followed, even to a whole
  // recording: the recording is made anew, as a plain file in a real folder
  // (a link served would have stayed); nothing outside changes.
  const test::TempDir outside;
  put(outside.path() / "voice" / file.filename(), first.value());
  fs::remove(file);
  fs::create_symlink(outside.path() / "voice" / file.filename(), file);
  ASSERT_TRUE(phrase_recording(data.path(), phrase, pt(), names));
  EXPECT_FALSE(fs::is_symlink(file)) << "served through a link";
  EXPECT_TRUE(fs::is_regular_file(file));
  fs::remove_all(data.path() / "voice");
  fs::create_directory_symlink(outside.path() / "voice", data.path() / "voice");
  ASSERT_TRUE(phrase_recording(data.path(), phrase, pt(), names));
  EXPECT_FALSE(fs::is_symlink(data.path() / "voice")) << "served through a link";
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(slurp(outside.path() / "voice" / file.filename()) == first.value());
  EXPECT_EQ(test::tree(outside.path()), std::vector<std::string>({"voice", "voice/" + file.filename().string()}));

  // A cut file, or one that is not an MP3, is made anew, with nothing set aside.
  // (The voice varies a recording's length by a few samples from one take to the next.)
  for (const std::string& damaged : {first.value().substr(0, first.value().size() / 2), std::string("not a recording"),
                                     std::string()}) {
    put(file, damaged);
    auto remade = phrase_recording(data.path(), phrase, pt(), names);
    ASSERT_TRUE(remade) << remade.error();
    EXPECT_TRUE(is_whole_mp3(remade.value()));
    EXPECT_TRUE(slurp(file) == remade.value());
    EXPECT_EQ(test::tree(data.path() / "voice"), std::vector<std::string>{file.filename().string()});
  }

  // Removal (an older WAV one too), and removing what is not there.
  put(old_wav, "RIFF");
  EXPECT_TRUE(forget_phrase_recording(data.path(), phrase));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(old_wav));
  EXPECT_TRUE(forget_phrase_recording(data.path(), phrase));
  EXPECT_TRUE(forget_phrase_recording(data.path() / "never-made", phrase));
}

TEST(PhraseCommands, ThroughTheDispatcher) {
  test::TempStore home;
  CommandResult spoken = home.call("speak_phrase", ordered_json{{"text", "Bom dia"}});
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(spoken.value().at("mime"), "audio/mpeg");
  const std::string audio = spoken.value().at("audio").get<std::string>();
  std::string bytes(audio.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), audio.data(), audio.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(length);
  EXPECT_TRUE(is_whole_mp3(bytes));
  const fs::path file = phrase_recording_path(home.data_dir(), "Bom dia");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(slurp(file) == bytes);
  EXPECT_TRUE(runs_off_main("speak_phrase"));

  struct Refusal {
    ordered_json args;
    std::string error;
  };
  const Refusal refusals[] = {
      {ordered_json::object(), "invalid args `text` for command `speak_phrase`: command speak_phrase missing required key text"},
      {ordered_json{{"text", 3}}, "invalid args `text` for command `speak_phrase`: expected a string, got the number 3"},
      {ordered_json{{"text", ""}}, "invalid args `text` for command `speak_phrase`: the phrase is empty"},
      {ordered_json{{"text", std::string(201, 'a')}},
       "invalid args `text` for command `speak_phrase`: the phrase has 201 characters, more than 200"},
      {ordered_json{{"text", "a\tb"}}, "invalid args `text` for command `speak_phrase`: the phrase holds a control character"},
  };
  for (const Refusal& r : refusals) {
    CommandResult refused = home.call("speak_phrase", r.args);
    ASSERT_FALSE(refused) << r.args.dump();
    EXPECT_EQ(refused.error(), r.error);
  }

  CommandResult forgotten = home.call("forget_phrase_recording", ordered_json{{"text", "Bom dia"}});
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_TRUE(forgotten.value().is_null());
  EXPECT_FALSE(fs::exists(file));
  CommandResult bad = home.call("forget_phrase_recording", ordered_json{{"text", ""}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `text` for command `forget_phrase_recording`: the phrase is empty");
}

}  // namespace
}  // namespace falavo
