// The dictation road in the running application: what a hotkey press checks
// and copies before a session starts, what a started session does (the
// overlay pill, "start-recording", the start sound, the capture thread), and
// the finishing step of a released one (finish.h).
//
//   dictation::road::install(app);     // start-up, once: the session's hooks
//   dictation::handle_hotkey_pressed(app, HotkeyKind::Dictation);   // then as ever
//
// A test that plugs its own hooks into the session replaces all of this.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/session.h"

namespace host {
class App;
}

namespace dictation::road {

inline constexpr std::string_view NOT_READY_MESSAGE =
    "Zoviririz is not ready. Open Zoviririz settings to finish setup or turn it off.";
inline constexpr std::string_view NO_TRANSLATION_LANGUAGE_MESSAGE = "Choose a translation language in Settings first.";
inline constexpr std::string_view SELECT_TEXT_FIRST_MESSAGE =
    "Select text first, then hold the command shortcut to edit, format, or translate it. General questions need "
    "online mode.";

// The language name sent with a translation session for a two-letter code:
// "pt" gives "Portuguese"; any code outside the sixteen gives nothing. Pure.
std::optional<std::string> translation_language_name(std::string_view code);

// The press before the cells: the on-device checks (with their messages),
// the "Hotkey pressed!" line and the selection copy of an Assistant press
// (or of a dictation press with "dictationPromotesWithSelection").
PressPlan prepare_press(host::App& app, HotkeyKind kind);
// A prepared press the cells refused: the copied selection's pasteboard goes back.
void press_refused(host::App& app, const PressPlan& plan);
// An accepted press: meter, music, overlay pill, "start-recording" and
// "stream-reset", the start sound, then the capture thread.
void session_started(host::App& app, const StartedSession& started);
// The release: the finishing step on a thread of its own.
void session_released(host::App& app, const ReleasedSession& released);

// The capture thread of `session_id` (held by the state's finishing steps,
// so the application's exit waits for it).
bool start_capture_thread(host::App& app, uint64_t session_id, bool on_device);

// Plugs the four functions above into the session's hooks.
void install(host::App& app);

// The on-device engine gave up the session it was recording (the engine
// stopped, the account changed): the capture ends, a paused player resumes,
// no usage is counted, and the windows hear "stream-reset" and
// "paste-complete" for that session. Nothing unless the current session
// records on the device.
void cancel_offline_recording(host::App& app);

}  // namespace dictation::road
