#include "meeting_ai/module.h"

#include "host/app.h"
#include "meeting_ai/commands.h"
#include "meeting_ai/meeting_ai_state.h"

namespace meeting_ai {
namespace {

// The compression sweep leaves alone the meetings the store holds busy marks
// for (imported or recorded now).
void manage(host::Builder& builder) { builder.manage(std::make_shared<MeetingAiState>()); }

// The compression sweep ends with the application (its converter killed).
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto state = app.state<MeetingAiState>()) state->compression.stop();
}

}  // namespace

ipc::Module module() {
  return {.name = "meeting_ai",
          .manage = manage,
          .commands = commands::rows,
          .run_event = on_run_event,
          .events = {{"meeting-updated", ipc::t::record({{"id", ipc::t::text()}})}},
          .settings = {"meetingDeviceId"}};
}

}  // namespace meeting_ai
