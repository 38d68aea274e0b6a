// Recordings of the learner's own phrases: what the page may send, the voice
// missing, the recording's format and loudness, the cache (miss, hit, a
// damaged file made anew, removal) and the two page commands through dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "loudness.h"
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

TEST(PhraseRecording, MonoWavAtTheRecordingsLoudness) {
  for (const char* phrase : {"Bom dia", "Às três horas vou ao mercado com a minha irmã.", "Olá",
                             "Queres uma cerveja? Sim, por favor"}) {
    auto made = make_phrase_recording(phrase, pt());
    ASSERT_TRUE(made) << made.error();
    const std::string& wav = made.value();
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    auto pcm = parse_wav(wav);
    ASSERT_TRUE(pcm) << phrase;
    EXPECT_EQ(pcm->rate, 22050);
    EXPECT_GT(pcm->samples.size(), 22050u / 2) << phrase;  // at least half a second of speech
    auto loudness = measure_loudness(*pcm);
    ASSERT_TRUE(loudness);
    EXPECT_NEAR(loudness.value().integrated_lufs, kRecordingLufs, 0.5) << phrase;
    EXPECT_LT(loudness.value().true_peak_dbtp, kRecordingMaxPeakDbtp) << phrase;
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
  // Silence is not raised to noise.
  Pcm silence{std::vector<std::int16_t>(22050, 0), 22050};
  auto kept = level_recording(silence);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.value().samples, silence.samples);
}

TEST(PhraseRecording, WavReadingRefusesDamagedFiles) {
  const std::string good = wav_bytes(Pcm{{1, -2, 3, -4}, 22050});
  ASSERT_TRUE(parse_wav(good));
  EXPECT_EQ(parse_wav(good)->samples, (std::vector<std::int16_t>{1, -2, 3, -4}));
  std::string stereo = good;
  stereo[22] = 2;
  for (const std::string& bad : {std::string(), good.substr(0, good.size() - 1), good.substr(0, 44), stereo,
                                 std::string("RIFF") + good.substr(4, 4) + "WAVX" + good.substr(12)}) {
    EXPECT_FALSE(parse_wav(bad)) << bad.size();
  }
}

TEST(PhraseRecording, CacheMissHitDamageAndRemoval) {
  test::TempDir data;
  const std::string phrase = "Gosto muito de ti";
  const fs::path file = phrase_recording_path(data.path(), phrase);
  EXPECT_EQ(file.parent_path(), data.path() / "voice");
  EXPECT_EQ(file.filename().string().size(), 64u + 4u);  // sha-256 in hex, ".wav": never a name from the page
  EXPECT_NE(file, phrase_recording_path(data.path(), "Gosto muito de ti!"));

  auto first = phrase_recording(data.path(), phrase, pt());  // miss: made and kept
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(slurp(file) == first.value());

  // Hit: the voice is not asked again (a voice with no data would fail).
  test::TempDir empty;
  auto again = phrase_recording(data.path(), phrase, Voice("pt", empty.path()));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again.value() == first.value());
  // The same phrase in decomposed form is the same recording.
  EXPECT_EQ(phrase_recording_path(data.path(), "Na\u0303o"), phrase_recording_path(data.path(), "N\u00e3o"));

  // A cut file, or one that is not a WAV, is made anew, with nothing set aside.
  // (The voice varies a recording's length by a few samples from one take to the next.)
  for (const std::string& damaged : {first.value().substr(0, first.value().size() / 2), std::string("not a recording")}) {
    put(file, damaged);
    auto remade = phrase_recording(data.path(), phrase, pt());
    ASSERT_TRUE(remade) << remade.error();
    EXPECT_TRUE(parse_wav(remade.value()));
    EXPECT_TRUE(slurp(file) == remade.value());
    EXPECT_EQ(test::tree(data.path() / "voice"), std::vector<std::string>{file.filename().string()});
  }

  // Removal, and removing what is not there.
  EXPECT_TRUE(forget_phrase_recording(data.path(), phrase));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(forget_phrase_recording(data.path(), phrase));
  EXPECT_TRUE(forget_phrase_recording(data.path() / "never-made", phrase));
}

TEST(PhraseCommands, ThroughTheDispatcher) {
  test::TempHome home;
  CommandResult spoken = dispatch("speak_phrase", ordered_json{{"text", "Bom dia"}}, nullptr);
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(spoken.value().at("mime"), "audio/wav");
  const std::string audio = spoken.value().at("audio").get<std::string>();
  EXPECT_EQ(audio.substr(0, 4), "UklG");  // base64 of "RIF…"
  const fs::path file = phrase_recording_path(home.data_dir(), "Bom dia");
  EXPECT_TRUE(fs::exists(file));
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
    CommandResult refused = dispatch("speak_phrase", r.args, nullptr);
    ASSERT_FALSE(refused) << r.args.dump();
    EXPECT_EQ(refused.error(), r.error);
  }

  CommandResult forgotten = dispatch("forget_phrase_recording", ordered_json{{"text", "Bom dia"}}, nullptr);
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_TRUE(forgotten.value().is_null());
  EXPECT_FALSE(fs::exists(file));
  CommandResult bad = dispatch("forget_phrase_recording", ordered_json{{"text", ""}}, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `text` for command `forget_phrase_recording`: the phrase is empty");
}

}  // namespace
}  // namespace falavo
