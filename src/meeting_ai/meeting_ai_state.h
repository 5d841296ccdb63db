// The meeting_ai area's state: one per App, registered by the area's module
// record (meeting_ai/module.cpp) and reached with app.state<meeting_ai::MeetingAiState>().
//
//   app.state<meeting_ai::MeetingAiState>()->compression.request(app, user_id);
//   app.state<meeting_ai::MeetingAiState>()->sync.soon(meeting_ai::meeting_sync::app_env(app));
//   auto here = meeting_ai::meeting_sync::device(app);   // through `device`
//
// Constructing it starts nothing; the area's exit stops what it runs.
#pragma once

#include "meeting_ai/compression.h"
#include "meeting_ai/meeting_sync.h"
#include "meeting_ai/notes_work.h"
#include "meeting_ai/summary_jobs.h"

namespace meeting_ai {

struct MeetingAiState {
  explicit MeetingAiState(meeting_audio::CompressionOptions compression_options = {},
                          meeting_sync::Options sync_options = {}, NotesOptions notes_options = {})
      : compression(std::move(compression_options)), notes(std::move(notes_options)), sync(std::move(sync_options)) {}

  // The sweep that levels and compresses finished recordings.
  meeting_audio::Compression compression;
  // The notes jobs, by meeting.
  SummaryJobs summaries;
  // The budgets of notes and questions, and those at work now.
  const NotesOptions notes;
  NotesWork work;
  // This computer's identity, made by its first reader.
  meeting_sync::DeviceIdentity device;
  // The library's sync passes.
  meeting_sync::Passes sync;
};

}  // namespace meeting_ai
