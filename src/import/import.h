// Imports of recordings and links, as the rest of the program asks about them.
//
//   if (import::is_any_importing(app)) return refuse("Wait for the recording you're importing to finish.");
//   if (import::is_importing(app, id)) return;            // leave that meeting alone
//   import::run_start(app, [](host::AsyncLock::Held) { ... }); // a recording's start takes its turn too
//
// Any thread. An App without the import area answers false.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

#include "host/async_lock.h"
#include "import/import_state.h"

namespace host {
class App;
}

namespace import {

// The short code a start answers when the on-device engine is not ready for
// a local or hybrid meeting; the Meetings page shows its own notice for it.
inline constexpr std::string_view ON_DEVICE_OFF_TEXT = "zoviririz-off";
inline constexpr std::string_view SIGN_IN_TO_IMPORT = "Sign in to import a recording.";
inline constexpr std::string_view STOP_RECORDING_FIRST = "Stop the meeting you're recording first.";
inline constexpr std::string_view ALREADY_IMPORTING_TEXT = "Another recording is already importing.";

// An import exists (the slot holds one).
bool is_any_importing(host::App& app);
// The import under way is the one of `meeting_id` (byte-wise).
bool is_importing(host::App& app, std::string_view meeting_id);

// The checks every import start makes first, in this order: the mode
// ("Choose how to transcribe this meeting."), the on-device engine for local
// and hybrid ("zoviririz-off", before the sign-in check), the signed-in user
// ("Sign in to import a recording."), no meeting being recorded ("Stop the
// meeting you're recording first."). Run it in the start's turn.
struct Begun {
  std::string owner;
  meetings::Mode mode;
};
common::Result<Begun> begin(host::App& app, std::string_view mode);

// Runs `start` on the blocking pool in the turn of recording and import
// starts (ImportState::starts). Returns at once.
void run_start(host::App& app, std::function<void(host::AsyncLock::Held)> start);

// The recorder tells the import whether a meeting is being recorded.
void connect_recorder(host::App& app, RecorderPort port);

}  // namespace import
