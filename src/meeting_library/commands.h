// The meeting library's IPC commands (its rows: commands::rows): listing,
// opening and deleting the signed-in user's meetings, the page's small edits,
// the recordings (deleting, retention, the level strip) and saving files.
//
// Every command works for the account gateway's signed-in user; without one
// it answers "Sign in to use Meetings." (meetings_list answers [] and
// meetings_apply_audio_retention null; meeting_set_title with a blank title
// and meeting_save_file need nobody). A malformed meeting id, or a folder
// without a readable record, is "Unknown meeting.". Every edit goes through
// the store's update rule: it announces "meeting-updated" {id} (also when
// nothing changed), and a real change moves `updatedAtMs`, rewrites the file
// and asks for a sync pass.
//
// They touch the disk, so every body runs on the blocking pool; each answers
// once.
//
//   meetings_list                          -> [MeetingSummary] newest first; repairs meetings left
//                                             "recording"/"transcribing" by an earlier run (not busy ones)
//                                             to "stopped" / "Stopped when Sorvane quit.", then applies
//                                             the audio retention setting
//   meeting_get {id}                       -> MeetingDetail: the record's keys in order, then audioPath,
//                                             audioBytes, summarizing, summaryError, audioElsewhere
//   meeting_delete {id}                    -> null; "Stop the recording or transcription before deleting
//                                             this meeting." while busy
//   meeting_set_title {id, title}          -> null; trimmed, 200 characters; clears autoTitle
//   meeting_set_tags {id, tags}            -> null; see meeting_library::clean_tags
//   meeting_clear_chat {id}                -> null
//   meeting_set_action_done {id, index, done} -> null; an index past the end changes nothing
//   meeting_set_speaker_name {id, speakerId, name} -> null; renames, or merges into the speaker that
//                                             has the name already; "These speakers can't be merged."
//                                             for ids not of the form s<digits>
//   meeting_dismiss_speaker_guess {id, speakerId} -> null
//   meeting_delete_audio {id}              -> null; "Wait for transcription to finish first." while busy
//   meetings_apply_audio_retention         -> null
//   meeting_waveform {id}                  -> [0..255], one level per 100 ms; "Couldn't read the audio."
//   meeting_save_audio {id}                -> true saved, false cancelled
//   meeting_save_file (raw body; headers "x-file-type", "x-file-name") -> true saved, false cancelled
#pragma once

#include <vector>

#include "ipc/dispatcher.h"

namespace meeting_library::commands {

inline constexpr const char* MERGE_REFUSED = "These speakers can't be merged.";

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace meeting_library::commands
