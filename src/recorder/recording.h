// The one meeting recording: starting it, stopping and pausing it, and the
// questions the rest of the program asks of it.
//
//   auto started = recorder::start(app, {.system_audio = true, .mode = "cloud"});  // blocks up to 10 s
//   if (recorder::is_recording(app)) ...       // capturing (a finishing one does not count)
//   if (recorder::is_active(app)) ...          // capturing or finishing
//   recorder::stop(app);                       // the capture ends; the recording finishes
//   recorder::release(app);                    // the finishing's last act
//
// A start runs its checks, creates the meeting (busy from its birth), starts
// the capture through the state's CaptureStarter and waits for its report on
// the App's clock, marks the meeting "recording" and registers the
// recording. Callers run it in the turn of recording and import starts
// (import::run_start), never on the main thread.
//
// Any thread; the queries take the slot's lock for a moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "recorder/recorder_state.h"

namespace host {
class App;
}

namespace recorder {

inline constexpr const char* PAUSED_EVENT = "meeting-recorder-paused";
// The wait for the capture's start report.
inline constexpr std::chrono::seconds START_REPORT_LIMIT{10};

struct StartRequest {
  bool system_audio = false;
  std::string mode;
  bool microphone = true;
};
struct Started {
  std::string meeting_id;
  std::optional<std::string> notice;
};
// {"meetingId", "notice"}, both always there.
nlohmann::ordered_json to_json(const Started& started);

// "Meeting, Mar 5 at 3:07 PM" (the microphone recorded) or "Computer audio,
// ..." for a local time.
std::string title_at(bool microphone, const std::tm& local);

// The start, in order: the user, the mode, the on-device engine for local and
// hybrid ("zoviririz-off"), no import under way, no recording (a finishing
// one included: "The last meeting is still being transcribed. ..."); then the meeting, the capture and its report, the record's
// "recording" status and speakers, the slot. A failure after the capture
// started stops it, waits for it, removes the meeting's folder and announces
// the meeting. Blocking.
common::Result<Started> start(host::App& app, const StartRequest& request);

// Sets the recording's stop flag and marks it finishing; nothing without one.
void stop(host::App& app);
// The program is leaving: the live transcript recognises nothing more and the
// cloud pass is given up (the finishing would otherwise wait for the whole
// backlog or the whole upload); the meeting keeps its live transcript.
void abandon_finishing(host::App& app);
// Sets the pause flag and announces it (while capturing); nothing otherwise.
void pause(host::App& app, bool paused);
// {"meetingId", "paused", "systemAudio"} while capturing; null otherwise.
nlohmann::ordered_json active(host::App& app);

bool is_recording(host::App& app);
bool is_active(host::App& app);
// The recording (finishing included) is of `meeting_id`, byte for byte.
bool is_busy(host::App& app, std::string_view meeting_id);
// Empties the slot, dropping the recording and its busy mark.
void release(host::App& app);

}  // namespace recorder
