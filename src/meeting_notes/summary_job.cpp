/*
 * Turns one meeting's transcript into a saved summary. start_summary checks the meeting, claims
 * its entry in the state's summaries and hands summarize to the blocking pool; summarize calls
 * run_job on its own thread and turns an exception into that entry's error. run_job gets notes
 * from the cloud or the on-device model and writes them through the store's update. A claimed
 * entry has to end erased or holding an error, because an entry without one makes begin refuse
 * every later start for that meeting.
 */
#include "meeting_notes/summary_job.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "account/gateway_port.h"
#include "engine/meetings.h"
#include "host/app.h"
#include "host/runtime.h"
#include "meeting_notes/cloud_meetings.h"
#include "meeting_notes/codes.h"
#include "meeting_notes/local_model.h"
#include "meeting_notes/meeting_notes_state.h"
#include "meeting_notes/normalize.h"
#include "meetings/codes.h"
#include "meetings/store.h"
#include "text/unicode.h"

namespace meeting_notes {
namespace {

common::Result<meetings::Summary> cloud_notes(host::App& app, MeetingNotesState& state, const std::string& owner,
                                              const meetings::Meeting& meeting) {
  auto notes = cloud_summary(app, owner, meeting, state.notes.summarize_budget,
                             [&state] { return state.work.stopping(); });
  if (!notes) return notes;
  // The notes are the owner's only while the owner is still the one signed in.
  if (account::gateway_user(app) != owner)
    return common::Error(codes::SIGNED_OUT, std::string(SIGN_IN_AGAIN_FOR_CLOUD));
  return notes;
}

common::Result<meetings::Summary> local_notes(host::App& app, MeetingNotesState& state,
                                              const meetings::Meeting& meeting) {
  // The engine is kept up until the notes are in, not while they are saved.
  engine::MeetingUse use(app);
  if (auto ready = engine::ensure_for_meetings(app); !ready) return ready.take_error();
  return local_summary(app, state, meeting);
}

void run_job(host::App& app, MeetingNotesState& state, meetings::MeetingStore& store, const std::string& owner,
             const std::string& id) {
  // The error is set before the announcement, so whoever reads the entry on hearing of it finds
  // the error there.
  auto fail = [&](std::string text) {
    state.summaries.set(id, std::move(text));
    store.announce(id);
  };
  // Read afresh rather than handed over by start_summary, since the record may have changed while
  // the job waited for a thread.
  auto meeting = read_meeting(app, owner, id);
  if (!meeting) return fail(meeting.error().message);
  if (!has_transcript(*meeting)) return fail(std::string(NO_TRANSCRIPT_TO_SUMMARIZE));

  const bool in_cloud = meetings::summarizes_in_cloud(*meeting);
  auto notes = in_cloud ? cloud_notes(app, state, owner, *meeting) : local_notes(app, state, *meeting);
  if (!notes) return fail(notes.error().message);
  meetings::Summary summary = normalize(std::move(*notes), *meeting);
  summary.engine = in_cloud ? "cloud" : "local";
  summary.created_at_ms = store.now_ms();

  // The entry goes before the save, so the saved notes never appear beside a job still marked as
  // running. From here on a new job may begin for the same meeting, which is why a failed save is
  // recorded with fail_if_idle: a plain set would overwrite that job's running mark.
  state.summaries.erase(id);
  auto saved = store.update(owner, id, [&summary](meetings::Meeting& m) {
    // Only an automatic title is replaced, and only once: with auto_title set, a summary titled
    // "Launch plan" renames the meeting and clears the flag, so the next summary leaves the title
    // alone.
    if (m.auto_title && !summary.title.empty()) {
      m.title = summary.title;
      m.auto_title = false;
    }
    m.summary = summary;
  });
  if (saved) return;
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(SAVE_FAILED_LINE.size()), SAVE_FAILED_LINE.data(),
               saved.error().message.c_str());
  // A meeting deleted meanwhile needs no notes; any other failure is told.
  if (saved.error().code == meetings::codes::UNKNOWN_MEETING) return;
  state.summaries.fail_if_idle(id, "Couldn't save the summary: " + saved.error().message);
  store.announce(id);
}

}  // namespace

common::Result<meetings::Meeting> read_meeting(host::App& app, std::string_view owner, std::string_view meeting_id) {
  auto store = app.state<meetings::MeetingStore>();
  if (!store) return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
  auto dir = store->meeting_dir(owner, meeting_id);
  if (!dir) return dir.take_error();
  auto record = meetings::read(*dir);
  if (!record) return common::Error(codes::UNKNOWN_MEETING, std::string(meetings::UNKNOWN_MEETING));
  return std::move(*record);
}

bool has_transcript(const meetings::Meeting& meeting) {
  for (const auto& turn : meeting.turns) {
    if (turn.text && !text::unicode::is_blank(*turn.text)) return true;
  }
  return false;
}

void start_summary(host::App& app, const std::string& owner, const std::string& meeting_id) {
  auto state = app.state<MeetingNotesState>();
  auto store = app.state<meetings::MeetingStore>();
  if (!state || !store) return;
  auto meeting = read_meeting(app, owner, meeting_id);
  if (!meeting || !has_transcript(*meeting)) return;
  // The ticket comes before begin: if it is refused, no entry has been marked as running with no
  // job to clear it.
  auto ticket = state->work.enter();
  if (!ticket) return;
  if (!state->summaries.begin(meeting_id)) return;
  store->announce(meeting_id);
  // Shared ownership lets the closure be copied while the single ticket lives until the last copy
  // is gone.
  auto held = std::make_shared<NotesWork::Ticket>(std::move(*ticket));
  // The app is held by plain pointer and must outlive the job; owner and meeting_id are copied, as
  // the caller's strings may be gone by then.
  host::App* target = &app;
  host::runtime::spawn_blocking([target, owner, meeting_id, held] { summarize(*target, owner, meeting_id); });
}

void summarize(host::App& app, const std::string& owner, const std::string& meeting_id) {
  auto state = app.state<MeetingNotesState>();
  auto store = app.state<meetings::MeetingStore>();
  if (!state || !store) return;
  try {
    run_job(app, *state, *store, owner, meeting_id);
  } catch (const std::exception& e) {
    // Never leave the meeting "summarizing" for good.
    state->summaries.set(meeting_id, std::string("Couldn't write the summary: ") + e.what());
    store->announce(meeting_id);
  }
}

}  // namespace meeting_notes
