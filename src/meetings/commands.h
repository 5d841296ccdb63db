// The meeting library's IPC command bodies (its rows: commands::rows).
#pragma once

#include "ipc/dispatcher.h"

namespace meetings::commands {

// meeting_save_file: a raw byte body with the headers "x-file-type" and
// "x-file-name" -> true (saved) or false (save dialog cancelled). A call
// that carries JSON instead of bytes fails with "Couldn't make the file.".
ipc::Answer meeting_save_file(const ipc::Call& call);

// The rest of the library comes with its own subsystem; until then these
// answer "<name> is not available yet.".
ipc::Answer meetings_list(const ipc::Call& call);                   // -> list of MeetingSummary
ipc::Answer meeting_get(const ipc::Call& call);                     // {id} -> MeetingDetail
ipc::Answer meeting_delete(const ipc::Call& call);                  // {id} -> null
ipc::Answer meeting_delete_audio(const ipc::Call& call);            // {id} -> null
ipc::Answer meeting_set_title(const ipc::Call& call);               // {id, title} -> null
ipc::Answer meeting_set_tags(const ipc::Call& call);                // {id, tags} -> null
ipc::Answer meeting_set_action_done(const ipc::Call& call);         // {id, index, done} -> null
ipc::Answer meeting_set_speaker_name(const ipc::Call& call);        // {id, speakerId, name} -> null
ipc::Answer meeting_dismiss_speaker_guess(const ipc::Call& call);   // {id, speakerId} -> null
ipc::Answer meeting_clear_chat(const ipc::Call& call);              // {id} -> null
ipc::Answer meetings_apply_audio_retention(const ipc::Call& call);  // -> null
ipc::Answer meeting_waveform(const ipc::Call& call);                // async {id} -> levels
ipc::Answer meeting_save_audio(const ipc::Call& call);              // async {id} -> bool

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

// A row of meetings_list {id, title, createdAtMs, durationSeconds, status,
// preview, tags, people} and meeting_get's MeetingDetail: the record in its
// compact form, then audioPath, audioBytes, summarizing, summaryError and
// audioElsewhere.
ipc::Type summary_row_type();
ipc::Type detail_type();

}  // namespace meetings::commands
