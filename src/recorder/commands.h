// The meeting recorder's IPC command bodies (rows in shell/command_table.cpp).
// meeting_screen_hints_app is answered by the dispatching layer
// (shell/commands.h). The rest come with the recorder subsystem; until then
// they answer "<name> is not available yet.".
#pragma once

#include "shell/dispatcher.h"

namespace recorder::commands {

shell::ipc::Answer meeting_record_start(const shell::ipc::Call& call);          // {systemAudio, mode, microphone?}
shell::ipc::Answer meeting_record_pause(const shell::ipc::Call& call);          // {paused} -> null
shell::ipc::Answer meeting_record_stop(const shell::ipc::Call& call);           // -> null
shell::ipc::Answer meeting_recorder_active(const shell::ipc::Call& call);       // -> {meetingId, paused, systemAudio} or null
shell::ipc::Answer meeting_live_people(const shell::ipc::Call& call);           // -> LiveSnapshot
shell::ipc::Answer meeting_tag_turns(const shell::ipc::Call& call);             // {id, turnIndexes, name} -> null
shell::ipc::Answer meeting_name_latest_others(const shell::ipc::Call& call);    // {name} -> null
shell::ipc::Answer meeting_recorder_layout(const shell::ipc::Call& call);       // -> Layout
shell::ipc::Answer meeting_recorder_dock(const shell::ipc::Call& call);         // {docked} -> null
shell::ipc::Answer meeting_recorder_resize(const shell::ipc::Call& call);       // {width, height} -> null
shell::ipc::Answer meeting_recorder_pop_out(const shell::ipc::Call& call);      // {screenX, screenY} -> null
shell::ipc::Answer meeting_system_audio_status(const shell::ipc::Call& call);   // -> status string
shell::ipc::Answer meeting_request_system_audio(const shell::ipc::Call& call);  // async -> status string
shell::ipc::Answer meeting_screen_hints_set(const shell::ipc::Call& call);      // {enabled} -> null

}  // namespace recorder::commands
