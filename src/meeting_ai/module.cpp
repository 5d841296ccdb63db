#include "meeting_ai/module.h"

#include "host/app.h"
#include "import/import.h"
#include "meeting_ai/commands.h"
#include "meeting_ai/meeting_ai_state.h"

namespace meeting_ai {
namespace {

// The compression sweep leaves meetings alone while an import runs (the
// importer does not yet say which meeting it fills).
void manage(host::Builder& builder) {
  meeting_audio::CompressionOptions compression;
  compression.busy = [](const std::string&) { return import::is_any_importing(); };
  builder.manage(std::make_shared<MeetingAiState>(std::move(compression)));
}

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
          .events = {{"meeting-updated", ipc::t::record({{"id", ipc::t::text()}})}}};
}

}  // namespace meeting_ai
