// Speech to text on the running pack's speech worker: the request bodies
// that carry a recording (a WAV file in memory) to the worker, and one
// transcription of a whole recording.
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

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "offline/personalization.h"

namespace offline {

class EngineState;

inline constexpr std::string_view INVALID_CLEANUP_TEMPLATE_TEXT = "Invalid cleanup template";
inline constexpr std::string_view WHISPER_UNAVAILABLE_TEXT =
    "In-process Whisper transcription is not available in this build.";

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

// The recording's text from the selected pack's speech worker (possibly
// empty): the pipeline lookup's error, the transport's sentences, or
// WHISPER_UNAVAILABLE_TEXT for a whisper pack.
common::Result<std::string> transcribe(EngineState& state, std::string_view wav, std::string_view speech_context);

}  // namespace offline
