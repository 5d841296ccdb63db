// The on-device engine as meeting work uses it: a guard the work holds while
// it relies on the engine, making the installed pack ready for notes and
// answers, the text model's completions, and recognising a recording or an
// import one piece at a time. Defined by the engine in src/offline/.
//
//   engine::MeetingUse use(app);                         // the recording, the notes, an import
//   if (auto st = engine::ensure_for_meetings(app); !st) return st;   // notes and answers
//   auto reply = engine::complete_text(app, messages, schema, 800, {.abandoned = stopping});
//
//   const std::string context = engine::speech_context(app);     // once, when a recording starts
//   auto wav = engine::wav_bytes(piece, 16000, 1);                 // engine/audio.h
//   auto text = engine::transcribe_piece(app, *wav, {.speech_context = context, .aborted = stopped});
//
// A piece is recognised on its own: nothing of it is kept after the call, so
// a recording of hours costs no more memory than its longest piece, and one
// failed piece fails only itself (the caller decides whether to try again).
//
// While a guard lives, switching Zoviririz off for dictation leaves the
// engine running. When the last guard goes, the engine stops by itself after
// the idle delay (300 s by the desktop's clock) unless by then it was stopped
// or restarted, a guard is held again, dictation or "Start instantly" wants
// it, or it is not "ready". Each return to no guard starts its own timer; the
// first that finds the conditions met stops it, and that stop disarms the
// others. Explicit changes (another start, removals, an account change, exit)
// stop the engine whatever guards live.
//
// Guards are made and dropped on any thread; the other calls block (a start
// waits for the operation lock, a request for its worker), so call them on
// the blocking pool, never on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "engine/engine.h"

namespace host {
class App;
}

namespace engine {

inline constexpr std::string_view MEETINGS_SIGN_IN_TEXT = "Sign in to use Meetings on this computer.";
inline constexpr std::string_view NO_SUMMARY_PACK_TEXT =
    "Local AI isn't set up for summaries. Choose Natural or Polished in Zoviririz, or use Hybrid or Fully Cloud.";
inline constexpr std::string_view COULD_NOT_START_FOR_MEETINGS_TEXT =
    "Local AI couldn't start. Open Zoviririz to check it.";
inline constexpr std::string_view TOO_LONG_FOR_MEETINGS_TEXT = "Local AI took too long to start.";

class MeetingUse {
 public:
  explicit MeetingUse(host::App& app);
  ~MeetingUse();
  MeetingUse(const MeetingUse&) = delete;
  MeetingUse& operator=(const MeetingUse&) = delete;

 private:
  host::App* app_;
};

// Ready with a pack that writes text (the direct kind or one with a text
// model): at once when it is; else the selected pack (during setup or
// while it runs) or the installed one (otherwise) is started without
// download and waited for. The failures: the texts above, or the start's
// own ("Download this quality option first.", ...).
common::Status ensure_for_meetings(host::App& app);

// Whether the engine can write meeting notes and answers now.
enum class TextWork {
  Ready,            // ready with an option that writes text
  NotRunning,       // not ready (or not the signed-in user's)
  TranscribesOnly,  // ready, but its option only transcribes
};
TextWork text_work(host::App& app);

struct CompletionOptions {
  // Polled while the request runs (about once a second while it waits);
  // true gives it up with the engine's "Cancelled".
  std::function<bool()> abandoned;
};

// One completion of the running pack's text model: `messages` in the chat
// form, answered as JSON matching `schema` when one is given, at most
// `max_tokens`. "Zoviririz is off." in an App without an engine; else the
// engine's sentences (not ready, time-out, the worker's failures).
common::Result<std::string> complete_text(host::App& app, const nlohmann::json& messages,
                                          const std::optional<nlohmann::json>& schema, uint32_t max_tokens,
                                          const CompletionOptions& options = {});

// The speech context of the signed-in user's settings (language hint,
// names, dictionary and cue spellings), as transcribe_piece takes it. Made
// once when a recording or an import starts; later changes are not seen.
std::string speech_context(host::App& app);

// One piece of a meeting's or an import's audio to text on the App's engine
// (Engine::transcribe_piece): `wav` holds the whole piece as a 16-bit PCM
// WAV. The text (possibly empty), or the failure's sentence.
common::Result<std::string> transcribe_piece(host::App& app, std::string_view wav, const PieceRequest& request);

}  // namespace engine
