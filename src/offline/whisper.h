// In-process recognition with whisper.cpp, for pipelines of the whisper
// kind: a model loaded once into a shared context, and one WAV recording
// transcribed with it, honouring the user's language hint and spellings and
// stopping when the engine stops, when the caller's abort rule says so, or
// when its time limit passes.
//
//   auto api = offline::linked_whisper();                  // nullptr: this build has no whisper.cpp
//   auto model = offline::load_whisper(api, root / "whisper-base");
//   std::lock_guard job(model->job);                       // one transcription at a time
//   auto text = offline::whisper_transcribe(**model, wav, speech_context, marks);
//
// whisper.cpp is reached only through WhisperApi, the small part of its C
// interface used here (load, a full run with its parameters and abort
// callback, the segments' texts, the language table); linked_whisper() is
// that interface over the library the build found (CMake's find_package or
// pkg-config "whisper"), and tests put a double of their own in its place.
// Debian 12 ships no whisper.cpp: such a build answers every whisper-kind
// request with WHISPER_UNAVAILABLE_TEXT.
//
// The work of whisper_transcribe: the WAV must hold 16-bit integer PCM
// (plain or extensible header); it is averaged to mono and resampled to
// 16 kHz; a recording whose every sample lies within ±3 (an empty one too)
// is "" without running the model; the samples go in as floats scaled by
// 1/32,768. Blocking (the blocking pool or a thread of the caller's, never a
// runtime worker); the abort check runs on whisper.cpp's threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace offline {

inline constexpr std::string_view WHISPER_UNAVAILABLE_TEXT =
    "In-process Whisper transcription is not available in this build.";
inline constexpr std::string_view WHISPER_NOT_LOADED_TEXT = "Whisper is not loaded.";
inline constexpr std::string_view WHISPER_PCM_TEXT = "Whisper requires 16-bit PCM audio.";
inline constexpr std::string_view WHISPER_FAILED_PREFIX = "Whisper transcription failed or was cancelled: ";
inline constexpr std::string_view WHISPER_DICTATION_ABORTED_TEXT =
    "Whisper transcription cancelled or timed out. Nothing was pasted.";
inline constexpr std::string_view WHISPER_TIMED_OUT_TEXT = "Whisper transcription took too long.";
// Samples within this magnitude count as silence.
inline constexpr int WHISPER_SILENCE = 3;
inline constexpr uint32_t WHISPER_RATE = 16000;

class WhisperApi {
 public:
  // A loaded model (whisper_context); freed with its last reference.
  struct Context {
    virtual ~Context() = default;
  };
  // What one run changes of whisper.cpp's default greedy parameters (best
  // of 1) besides what every run sets: no translation, no context, no
  // timestamps, nothing printed, non-speech tokens suppressed.
  struct Params {
    std::optional<std::string> language;        // nothing: whisper.cpp detects it
    std::optional<std::string> initial_prompt;  // nothing: none
    // The abort callback, polled while whisper.cpp computes; true stops it.
    std::function<bool()> abort;
  };

  virtual ~WhisperApi() = default;
  // The model from its file (GPU on device 0, flash attention and DTW
  // timestamps off); whisper.cpp's and ggml's log lines are discarded. Fails
  // with the library's reason.
  virtual common::Result<std::shared_ptr<Context>> load(const std::filesystem::path& model) = 0;
  // Whether whisper.cpp knows the language (a code such as "de" or a name).
  virtual bool knows_language(const std::string& language) = 0;
  // One run on a fresh state of `context` (freed afterwards): the segments'
  // texts in order, or the failure (an abort included) in words.
  virtual common::Result<std::vector<std::string>> full(Context& context, std::span<const float> samples,
                                                        const Params& params) = 0;
};

// whisper.cpp as linked into this build; nullptr when the build found none.
std::shared_ptr<WhisperApi> linked_whisper();

// A loaded model, shared by the engine's state and the transcriptions in
// progress.
class WhisperModel {
 public:
  WhisperModel(std::shared_ptr<WhisperApi> api, std::shared_ptr<WhisperApi::Context> context)
      : api_(std::move(api)), context_(std::move(context)) {}
  WhisperApi& api() { return *api_; }
  WhisperApi::Context& context() { return *context_; }
  // Held for a whole transcription: one at a time per model.
  std::mutex job;

 private:
  std::shared_ptr<WhisperApi> api_;
  std::shared_ptr<WhisperApi::Context> context_;
};

// The model file loaded through `api`; WHISPER_UNAVAILABLE_TEXT without one.
common::Result<std::shared_ptr<WhisperModel>> load_whisper(std::shared_ptr<WhisperApi> api,
                                                          const std::filesystem::path& model);

// When a transcription gives up.
struct WhisperMarks {
  std::function<bool()> superseded;  // the engine stopped or restarted: "Cancelled"
  std::function<bool()> aborted;     // the caller's own rule (a dictation: a newer press)
  // The longest the computation may run (exactly the limit is still in
  // time); 0: no limit.
  std::chrono::milliseconds limit{0};
  // A dictation's failures say that nothing was pasted.
  bool dictation = true;
  // The clock of the limit (steady_clock when not given).
  std::function<std::chrono::steady_clock::time_point()> now;
};

// One recording (WAV bytes) to text with `model`; the caller holds
// model.job. `speech_context` is the personalization's JSON text: its
// "languageHint" sets the language when whisper.cpp knows it (not "auto"),
// its "spellingsAndPhrases" strings, joined with ", ", are the initial
// prompt. Failures: "Cancelled", the WAV reader's text, WHISPER_PCM_TEXT,
// WHISPER_FAILED_PREFIX + the library's text (an abort during the run), and
// after a run that was aborted or passed its limit
// WHISPER_DICTATION_ABORTED_TEXT (a dictation) or "Cancelled" /
// WHISPER_TIMED_OUT_TEXT.
common::Result<std::string> whisper_transcribe(WhisperModel& model, std::string_view wav,
                                               std::string_view speech_context, const WhisperMarks& marks);

}  // namespace offline
