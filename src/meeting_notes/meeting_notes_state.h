// The meeting_notes area's state: one per App, registered by the area's module
// record (meeting_notes/module.cpp) and reached with
// app.state<meeting_notes::MeetingNotesState>().
//
//   auto& jobs = app.state<meeting_notes::MeetingNotesState>()->summaries;
//
// Constructing it starts nothing; the area's exit waits for its work.
#pragma once

#include "meeting_notes/notes_work.h"
#include "meeting_notes/summary_jobs.h"

namespace meeting_notes {

struct MeetingNotesState {
  explicit MeetingNotesState(NotesOptions notes_options = {}) : notes(std::move(notes_options)) {}

  // The notes jobs, by meeting.
  SummaryJobs summaries;
  // The budgets of notes and questions, and those at work now.
  const NotesOptions notes;
  NotesWork work;
};

}  // namespace meeting_notes
