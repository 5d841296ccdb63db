// The meeting library's IPC command bodies (rows in shell/command_table.cpp).
#pragma once

#include "shell/dispatcher.h"

namespace meetings::commands {

// meeting_save_file: a raw byte body with the headers "x-file-type" and
// "x-file-name" -> true (saved) or false (save dialog cancelled). A call
// that carries JSON instead of bytes fails with "Couldn't make the file.".
shell::ipc::Answer meeting_save_file(const shell::ipc::Call& call);

// The rest of the library comes with its own subsystem; until then these
// answer "<name> is not available yet.".
shell::ipc::Answer meetings_list(const shell::ipc::Call& call);                   // -> list of MeetingSummary
shell::ipc::Answer meeting_get(const shell::ipc::Call& call);                     // {id} -> MeetingDetail
shell::ipc::Answer meeting_delete(const shell::ipc::Call& call);                  // {id} -> null
shell::ipc::Answer meeting_delete_audio(const shell::ipc::Call& call);            // {id} -> null
shell::ipc::Answer meeting_set_title(const shell::ipc::Call& call);               // {id, title} -> null
shell::ipc::Answer meeting_set_tags(const shell::ipc::Call& call);                // {id, tags} -> null
shell::ipc::Answer meeting_set_action_done(const shell::ipc::Call& call);         // {id, index, done} -> null
shell::ipc::Answer meeting_set_speaker_name(const shell::ipc::Call& call);        // {id, speakerId, name} -> null
shell::ipc::Answer meeting_dismiss_speaker_guess(const shell::ipc::Call& call);   // {id, speakerId} -> null
shell::ipc::Answer meeting_clear_chat(const shell::ipc::Call& call);              // {id} -> null
shell::ipc::Answer meetings_apply_audio_retention(const shell::ipc::Call& call);  // -> null
shell::ipc::Answer meeting_waveform(const shell::ipc::Call& call);                // async {id} -> levels
shell::ipc::Answer meeting_save_audio(const shell::ipc::Call& call);              // async {id} -> bool

}  // namespace meetings::commands
