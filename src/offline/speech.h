// Speech to text with the running pack: the request bodies that carry a
// recording (a WAV file in memory) to the speech worker, and one
// transcription of a whole recording, on that worker or, for the whisper
// kind, in the process (offline/whisper.h).
//
//   auto text = offline::transcribe(state, wav, personalization.speech_context());
//   auto body = offline::direct_request(wav, personalization);   // the direct kind's cleaned dictation
//   if (body) auto cleaned = offline::audio_completion(state, *body);
//
// Batch and chunked packs get the speech context as their system message;
// the direct kind's audio model gets a written instruction beside the audio.
// The recording is sent as it is (no resampling), base64 in one body. No
// `model` key is sent.
//
// Blocking, like the transport (offline/transport.h): a blocking-pool task or
// the finish thread, never the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "offline/personalization.h"
#include "offline/transport.h"
#include "offline/whisper.h"

namespace offline {

class EngineState;

inline constexpr std::string_view INVALID_CLEANUP_TEMPLATE_TEXT = "Invalid cleanup template";

// Standard base64 (RFC 4648, "+" and "/", padded).
std::string base64(std::string_view bytes);

// {"type": "input_audio", "input_audio": {"data": <base64>, "format": "wav"}}.
nlohmann::json audio_part(std::string_view wav);

// Two messages (system: the speech context as a plain string; user: the
// audio), temperature 0, 2048 tokens, no streaming.
nlohmann::json speech_request(std::string_view wav, std::string_view speech_context);
// One user message [audio, text], temperature 0, 2048 tokens, no streaming,
// the prompt cache kept and thinking off.
nlohmann::json audio_request(std::string_view wav, std::string_view instruction);
// The direct kind's one-step dictation: the audio with an instruction made
// of the cleanup template's "Cleanup level:" line, the reference data (with
// the first 80 cue triggers as "snippetTriggers") and the language hint.
// INVALID_CLEANUP_TEMPLATE_TEXT when the template has no such line.
common::Result<nlohmann::json> direct_request(std::string_view wav, const Personalization& personalization);

// The instruction the direct kind's model gets for a faithful transcript.
std::string faithful_instruction(std::string_view speech_context);

// How a recognition may give up besides its own limit.
struct RecognitionRules {
  CallOptions call;  // a worker request's limit and abandonment
  // In-process recognition: the caller's abort rule (the call's
  // `abandoned` when not given), its time limit (0: none), and whether the
  // failures speak of a dictation.
  std::function<bool()> aborted;
  std::chrono::milliseconds whisper_limit{0};
  bool dictation = true;
};

// The recording's text with the selected pack (possibly empty): the
// pipeline lookup's error, the transport's sentences, or for a whisper pack
// WHISPER_UNAVAILABLE_TEXT (no whisper.cpp in this build),
// WHISPER_NOT_LOADED_TEXT or whisper's own failures. A whisper job counts
// in the requests in flight while it runs, one at a time per model.
common::Result<std::string> transcribe(EngineState& state, std::string_view wav, std::string_view speech_context,
                                       const RecognitionRules& rules = {});

}  // namespace offline
