#include "meeting_notes/module.h"

#include "host/app.h"
#include "meeting_notes/codes.h"
#include "meeting_notes/commands.h"
#include "meeting_notes/meeting_notes_state.h"

namespace meeting_notes {
namespace {

void manage(host::Builder& builder) { builder.manage(std::make_shared<MeetingNotesState>()); }

// Notes jobs and questions give up their requests and are waited for, since
// they use the App.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto state = app.state<MeetingNotesState>()) state->work.stop_and_wait(std::chrono::seconds(10));
}

}  // namespace

ipc::Module module() {
  return {.name = "meeting_notes",
          .manage = manage,
          .commands = commands::rows,
          .run_event = on_run_event,
          .codes = codes::all()};
}

}  // namespace meeting_notes
