#include "meeting_audio/module.h"

#include "host/app.h"
#include "meeting_audio/codes.h"
#include "meeting_audio/meeting_audio_state.h"

namespace meeting_audio {
namespace {

void manage(host::Builder& builder) { builder.manage(std::make_shared<MeetingAudioState>()); }

// The compression sweep ends with the application (its converter killed).
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto state = app.state<MeetingAudioState>()) state->compression.stop();
}

}  // namespace

ipc::Module module() {
  return {.name = "meeting_audio", .manage = manage, .run_event = on_run_event, .codes = codes::all()};
}

}  // namespace meeting_audio
