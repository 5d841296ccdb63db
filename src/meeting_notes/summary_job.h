// The notes jobs: one per meeting at a time, in the cloud or on the device
// as the meeting's notes are made, normalised, stamped and saved through the
// meeting store's update rule. The job's state is the meeting's entry in
// MeetingNotesState::summaries ("summarizing" and "summaryError" of
// `meeting_get`).
//
//   meeting_notes::start_summary(app, user_id, meeting_id);   // the recorder, the importer, meeting_summarize
//
// A job is its owner's: it keeps the user id it was started with, reads and
// saves that user's meeting, and makes its cloud request only on that
// user's gateway configuration; when another user signed in meanwhile the
// job fails with "Sign in again to use Meetings in the cloud." and saves
// nothing. A job is not cancelled by deleting the meeting or signing out; it
// ends on its own. A save that fails (other than for a meeting deleted
// meanwhile) is kept as the job's error, so the notes never vanish unsaid.
//
// start_summary returns at once; the job runs on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "meetings/record.h"

namespace host {
class App;
}

namespace meeting_notes {

inline constexpr std::string_view NO_TRANSCRIPT_TO_SUMMARIZE = "There's no transcript to summarize yet.";
inline constexpr std::string_view WAIT_FOR_THE_TRANSCRIPT = "Wait for the transcript to finish first.";
inline constexpr std::string_view SAVE_FAILED_LINE = "[Meetings] Couldn't save the summary: ";

// The owner's record of the meeting: the store's folder rule's text for a
// bad id or owner, "Unknown meeting." for a missing or unreadable record.
// Takes no lock.
common::Result<meetings::Meeting> read_meeting(host::App& app, std::string_view owner, std::string_view meeting_id);

// Some turn has text that is not blank.
bool has_transcript(const meetings::Meeting& meeting);

// Starts a job unless the meeting can't be read, has no transcript, or a
// job for it runs already (then nothing happens, nothing is queued).
void start_summary(host::App& app, const std::string& owner, const std::string& meeting_id);

// The job itself, on the calling thread: what start_summary runs.
void summarize(host::App& app, const std::string& owner, const std::string& meeting_id);

}  // namespace meeting_notes
