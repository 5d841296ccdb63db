// The finishing step of a released session, on a thread of its own: wait
// for the final transcript, join it, clean it up or translate it (or send it
// to the Assistant), then paste it or show the answer, keep it in the recent
// history, play the success sound and count the session's usage; every path
// ends with "paste-complete" and the end of the session's timing record.
//
//   dictation::finish_released_dictation(app, released, stop);   // road.cpp starts it at each release
//
// Rules the step keeps beyond the plain road:
//   - a session superseded by a newer press, or cut short by the exit,
//     delivers nothing, but its words go to the recent history (pasted
//     false) so they can be copied again;
//   - a paste counts only once Command-V was typed: a refused pasteboard or a
//     key that could not be posted offers the text for recovery instead, with
//     no success sound, no "dictation-pasted" and pasted false in the history;
//   - dictated, cleaned and expanded text never reaches a log line (lengths do).
//
// Blocks its thread (the waits, the cleanup, the Assistant); holds no lock
// across any of it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "dictation/session.h"

namespace host {
class App;
}

namespace dictation {

// How long an on-device session's transcript is waited for.
inline constexpr std::chrono::milliseconds ON_DEVICE_TRANSCRIPT_WAIT{65000};
// Added to the wait so the recognizer's own finalize timeout can end first.
inline constexpr std::chrono::milliseconds TRANSCRIPT_GRACE{250};
// The longest the step waits to hear whether Command-V was typed.
inline constexpr std::chrono::milliseconds PASTE_OUTCOME_WAIT{2000};

inline constexpr std::string_view PASTE_FAILED_MESSAGE = "Couldn't paste, so nothing was inserted.";
// The history's word on a dictation left on the clipboard where no keys can be typed.
inline constexpr std::string_view COPIED_REASON = "Copied to the clipboard";
inline constexpr std::string_view TRANSLATION_NEEDS_LANGUAGE_MESSAGE =
    "Choose a translation language in Settings first. Nothing was pasted.";
inline constexpr std::string_view ASSISTANT_FAILED_MESSAGE = "Assistant couldn't finish. Nothing was pasted.";
inline constexpr std::string_view ASSISTANT_MIC_LOST_MESSAGE = "Microphone disconnected, so Assistant didn't run.";
inline constexpr std::string_view SUPERSEDED_REASON = "Superseded by a newer dictation";
inline constexpr std::string_view EXIT_REASON = "Sorvane quit before it could paste";

// The step itself. `stop` (the application's exit) cuts the transcript wait,
// the cleanup or translation and the Assistant call short, and then nothing
// is pasted or shown: the words only go to the recent history.
void finish_released_dictation(host::App& app, const ReleasedSession& released, const std::atomic<bool>& stop);

}  // namespace dictation
