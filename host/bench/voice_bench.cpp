// Speaking a learner's phrase: speak_phrase through the dispatcher, from the
// command to its answer (the base64 MP3), with the recording cache empty (the
// phrase spoken, levelled, written and read back) and then cached. Six phrases
// of six words, each played in turn; HOME is a fresh temporary directory, so
// the cache is the data directory's voice/ there. The very first call also
// starts the speech library; it is reported apart (first_after_start_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatcher.h"
#include "platform/system.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhrases[] = {
    "Amanhã vamos jantar com os amigos", "A minha irmã mora em Lisboa",  "O comboio chega às sete horas",
    "Preciso de comprar pão e leite",    "Queres ir à praia no domingo", "Hoje está muito calor na cidade",
};
constexpr std::size_t kPhraseCount = std::size(kPhrases);

// A fresh HOME for the whole run, and the program's store on it, removed at exit.
struct BenchHome {
  fs::path dir;
  std::unique_ptr<falavo::Store> store;
  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "falavo-voice-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    store = std::make_unique<falavo::Store>(falavo::app_data_dir());
  }
  ~BenchHome() {
    store.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path voice_dir() const { return falavo::app_data_dir().value() / "voice"; }
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

void speak(benchmark::State& state, const char* phrase) {
  falavo::CommandResult answer =
      falavo::dispatch("speak_phrase", nlohmann::ordered_json{{"text", phrase}}, *home().store, nullptr);
  if (!answer) state.SkipWithError(answer.error().c_str());
  benchmark::DoNotOptimize(answer);
}

void BM_SpeakPhraseFirstPlay(benchmark::State& state) {
  static double first_ms = -1;
  static std::size_t turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(home().voice_dir(), ignored);
    const char* phrase = kPhrases[turn++ % kPhraseCount];
    state.ResumeTiming();
    if (first_ms < 0) {
      const auto start = std::chrono::steady_clock::now();
      speak(state, phrase);
      first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    } else {
      speak(state, phrase);
    }
  }
  state.counters["first_after_start_ms"] = first_ms;
}

void BM_SpeakPhraseCached(benchmark::State& state) {
  for (const char* phrase : kPhrases) speak(state, phrase);  // made once, outside the timing
  static std::size_t turn = 0;
  for (auto _ : state) speak(state, kPhrases[turn++ % kPhraseCount]);
}

}  // namespace

// The first play's figure starts the library inside its first repetition; the
// median over the repetitions is the steady first play.
BENCHMARK(BM_SpeakPhraseFirstPlay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(25)
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
BENCHMARK(BM_SpeakPhraseCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6)->Repetitions(10);

BENCHMARK_MAIN();
