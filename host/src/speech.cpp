// espeak-ng behind the speech seam. The library is one global state: the lock
// below serialises every call, and the state is (re)initialised whenever a
// Voice asks for another data folder or voice than the last one did (tests
// point a Voice at an empty folder; the program only ever uses one).
#include "speech.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

namespace falavo {
namespace {

namespace fs = std::filesystem;

// What the library was last set up with, under the lock that guards every call
// into it. The library's own state is process-wide, so this is too.
struct LibraryState {
  std::mutex lock;
  bool initialised = false;
  fs::path data;
  std::string voice;
};

LibraryState& library() {
  static LibraryState state;
  return state;
}

std::string status_text(espeak_ng_STATUS status) {
  char text[512] = {};
  espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
  return text;
}

struct ErrorContextDeleter {
  void operator()(espeak_ng_ERROR_CONTEXT* context) const noexcept { espeak_ng_ClearErrorContext(context); }
};

// Appends the synthesised samples to the vector the call passed as user data.
int collect_samples(short* samples, int count, espeak_EVENT* events) {
  if (samples && count > 0 && events && events->user_data) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), samples, samples + count);
  }
  return 0;
}

// Brings the library to `data` and `voice`. Called with the lock held.
Status prepare(LibraryState& state, const fs::path& data, const std::string& voice) {
  if (state.initialised && state.data == data) {
    if (state.voice == voice) return ok_status();
  } else {
    if (state.initialised) espeak_ng_Terminate();
    state.initialised = false;
    state.voice.clear();
    espeak_ng_InitializePath(data.empty() ? nullptr : data.c_str());
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    std::unique_ptr<espeak_ng_ERROR_CONTEXT, ErrorContextDeleter> owned_context(&context);
    if (status != ENS_OK) {
      espeak_ng_Terminate();  // frees what a half-done start allocated
      return Error{"voice: the voice data cannot be loaded (" + status_text(status) + ")"};
    }
    status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
      espeak_ng_Terminate();
      return Error{"voice: the speech library cannot start (" + status_text(status) + ")"};
    }
    espeak_SetSynthCallback(collect_samples);
    state.initialised = true;
    state.data = data;
  }
  if (espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice.c_str()); status != ENS_OK) {
    return Error{"voice: the voice " + voice + " is not installed (" + status_text(status) + ")"};
  }
  state.voice = voice;
  return ok_status();
}

// A FILE* writing into memory, for the library's phoneme trace.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    if (file_) std::fclose(file_);
    std::free(buffer_);
  }
  FILE* file() const { return file_; }
  std::string text() {
    if (!file_) return {};
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE* file_;
};

// Stops the phoneme trace however the synthesis ends.
struct TraceOff {
  ~TraceOff() { espeak_SetPhonemeTrace(0, nullptr); }
};

Status synthesise(std::string_view text, std::vector<std::int16_t>& samples) {
  const std::string terminated(text);  // the library reads up to the NUL
  espeak_ng_STATUS status =
      espeak_ng_Synthesize(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0,
                           espeakCHARS_UTF8 | espeakPHONEMES | espeakENDPAUSE, nullptr, &samples);
  if (status != ENS_OK) return Error{"voice: the text cannot be spoken (" + status_text(status) + ")"};
  return ok_status();
}

Status set_speed(int words_per_minute, int word_gap) {
  if (espeak_ng_SetParameter(espeakRATE, words_per_minute, 0) != ENS_OK ||
      espeak_ng_SetParameter(espeakWORDGAP, word_gap, 0) != ENS_OK) {
    return Error{"voice: the speaking speed cannot be set"};
  }
  return ok_status();
}

}  // namespace

Result<std::vector<std::string>> Voice::phonemes(std::string_view text) const { return trace(text, false); }

Result<std::vector<std::string>> Voice::ipa(std::string_view text) const { return trace(text, true); }

Result<std::vector<std::string>> Voice::trace(std::string_view text, bool in_ipa) const {
  LibraryState& state = library();
  std::lock_guard guard(state.lock);
  if (Status ready = prepare(state, data_, name_); !ready) return Error{ready.error()};
  // As `espeak-ng -v <voice> -x` reads it: normal speed, no added gap (a gap
  // shows in the trace as a pause after every word).
  if (Status speed = set_speed(espeakRATE_NORMAL, 0); !speed) return Error{speed.error()};
  MemoryStream lines_out;
  if (!lines_out.file()) return Error{"voice: no memory for the phonemes"};
  std::vector<std::int16_t> ignored;
  {
    espeak_SetPhonemeTrace(espeakPHONEMES_SHOW | (in_ipa ? espeakPHONEMES_IPA : 0), lines_out.file());
    TraceOff off;
    if (Status said = synthesise(text, ignored); !said) return Error{said.error()};
  }
  std::vector<std::string> clauses;
  const std::string lines = lines_out.text();
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string_view line(lines.data() + start, end - start);
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos) {
      const auto last = line.find_last_not_of(" \t\r");
      clauses.emplace_back(line.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return clauses;
}

Result<Pcm> Voice::speak(std::string_view text, int words_per_minute, int word_gap) const {
  LibraryState& state = library();
  std::lock_guard guard(state.lock);
  if (Status ready = prepare(state, data_, name_); !ready) return Error{ready.error()};
  if (Status speed = set_speed(words_per_minute, word_gap); !speed) return Error{speed.error()};
  Pcm pcm;
  pcm.rate = espeak_ng_GetSampleRate();
  if (Status said = synthesise(text, pcm.samples); !said) return Error{said.error()};
  return pcm;
}

}  // namespace falavo
