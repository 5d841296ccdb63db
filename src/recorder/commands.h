// The meeting recorder's IPC command bodies (its rows: commands::rows).
// The start is deferred (recorder/recording.h: in the turn of recording and
// import starts, on the blocking pool); stop, pause, the active recording and
// the window's layout answer from the recorder's state.
// The live people come from recorder/live_people.h; the window's dock,
// resize and pop-out post their work to the main thread
// (recorder/recorder_window.h). meeting_screen_hints_set stores
// "meetingScreenHints" and starts or stops the name reading of the recording
// under way; meeting_screen_hints_app names the meeting application whose
// window shows (recorder/screen_hints.h). The rest come with the recorder's
// later work; until then they answer "<name> is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace recorder::commands {

void meeting_record_start(ipc::Call call, ipc::Reply reply);      // {systemAudio, mode, microphone?} -> Started
ipc::Answer meeting_record_pause(const ipc::Call& call);          // {paused} -> null
ipc::Answer meeting_record_stop(const ipc::Call& call);           // -> null
ipc::OrderedAnswer meeting_recorder_active(const ipc::Call& call);  // -> {meetingId, paused, systemAudio} or null
ipc::OrderedAnswer meeting_live_people(const ipc::Call& call);    // -> LiveSnapshot
void meeting_tag_turns(ipc::Call call, ipc::Reply reply);          // {id, turnIndexes, name} -> null
void meeting_name_latest_others(ipc::Call call, ipc::Reply reply); // {name} -> null
ipc::OrderedAnswer meeting_recorder_layout(const ipc::Call& call);  // -> Layout
ipc::Answer meeting_recorder_dock(const ipc::Call& call);         // {docked} -> null
ipc::Answer meeting_recorder_resize(const ipc::Call& call);       // {width, height} -> null
ipc::Answer meeting_recorder_pop_out(const ipc::Call& call);      // {screenX, screenY} -> null
void meeting_system_audio_status(ipc::Call call, ipc::Reply reply);   // -> status string
void meeting_request_system_audio(ipc::Call call, ipc::Reply reply);  // -> status string
ipc::Answer meeting_screen_hints_set(const ipc::Call& call);      // {enabled} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

// The meeting application whose window can be read for speaker names ("Zoom",
// "Google Meet", "Teams", "Webex"), or null: the one being watched, else the
// one whose window shows now; null where this desktop shows the program no
// other application's windows.
ipc::Answer meeting_screen_hints_app(const ipc::Call& call);  // -> string or null

}  // namespace recorder::commands
