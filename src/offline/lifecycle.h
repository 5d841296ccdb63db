// Switching the on-device engine on and off: starting a pack (its setup runs
// as a task of its own), stopping, "Start instantly" standby, and deleting
// models. The offline_* commands are thin doors onto these.
//
//   std::lock_guard<std::mutex> op(engine->operation_lock());   // one operation at a time
//   if (auto st = offline::start(app, "essential-quick", {.download = true}); !st) show(st.error().message);
//   ... "offline-status-changed" events follow the setup to "ready" (or "failed" and an "offline-notice")
//   offline::stop_dictation(app);   // off, standby, or left running for meetings
//
// Every function here but run_setup expects the caller to hold the engine's
// operation lock (EngineState::operation_lock), and blocks: a stop waits for
// the workers' processes and for an aborted setup to end (about a second).
// Call them on the blocking pool, never on the main thread.
//
// A setup is superseded by anything that moves the generation (a stop, a
// new start, an exit, an account change): from then on it changes nothing,
// reports nothing and ends "Cancelled"; files it wrote stay (a partial
// download is resumed by the next start).
#pragma once

#include <string_view>

#include "common/result.h"

namespace host {
class App;
}

namespace offline {

inline constexpr std::string_view FINISH_DICTATING_TEXT = "Finish dictating before changing modes.";
inline constexpr std::string_view UNKNOWN_OPTION_TEXT = "Unknown quality option.";
inline constexpr std::string_view DOWNLOAD_FIRST_TEXT = "Download this quality option first.";
inline constexpr std::string_view WAIT_FOR_SETUP_TEXT = "Wait for setup to finish before deleting models.";

struct StartRequest {
  bool download = false;      // fetch what is missing
  bool for_meetings = false;  // a start for meeting work leaves the dictation flag as it is
};

// Starts `pack` (or confirms it when it runs already and no download is
// asked), answering before setup ends. A retry after a failed setup of the
// same pack re-verifies and unpacks again instead of taking the fast path.
common::Status start(host::App& app, std::string_view pack, StartRequest request);

// Stops everything the engine runs and waits for it: an on-device dictation
// being recorded ends, setup is aborted and awaited, the workers end, the
// phase becomes "off". Selection, installed pack, counters and flags stay.
common::Status stop(host::App& app);

// offline_stop: the dictation flag off; the engine keeps running while a
// meeting guard lives, goes to "standby" with "Start instantly" on and
// nothing in flight, and stops otherwise.
common::Status stop_dictation(host::App& app);

// Stores "Start instantly"; turning it off in standby stops the engine.
common::Status set_keep_ready(host::App& app, bool enabled);

// Stops the engine and deletes the engine's whole folder.
common::Status remove_all(host::App& app);

// Deletes the files only `pack` needs (stopping it first when it runs).
common::Status remove_pack(host::App& app, std::string_view pack);

}  // namespace offline
