#include "recorder/module.h"

#include "import/import.h"
#include "recorder/capture.h"
#include "recorder/codes.h"
#include "recorder/commands.h"
#include "recorder/recorder_state.h"
#include "recorder/recorder_window.h"
#include "recorder/recording.h"
#include "recorder/screen_hints.h"
#include "recorder/system_audio.h"

namespace recorder {

namespace {

// A recording records the computer's audio through the desktop's facility.
SystemAudioStart computer_audio() { return system_audio::start; }

void manage(host::Builder& builder) {
  builder.manage(std::make_shared<RecorderState>(capture_starter({.system_audio = computer_audio()})));
  builder.manage(std::make_shared<ScreenHints>(builder.desktop()));
}

common::Status setup(host::App& app) {
  host::App* target = &app;
  import::connect_recorder(app, {.recording = [target] { return is_recording(*target); }});
  return {};
}

// A recording, finishing included, holds a relaunch or an update back.
bool busy(host::App& app) { return is_active(app); }

// The capture ends with the program.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind == host::RunEventKind::Exit) {
    stop(app);
    abandon_finishing(app);
  }
}

}  // namespace

ipc::Module module() {
  using namespace ipc;
  const Type layout = t::record(
      {{"docked", t::boolean()}, {"canDock", t::boolean()}, {"notchWidth", t::number()}, {"barHeight", t::number()}});
  return {.name = "recorder",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .run_event = on_run_event,
          .window_event = [](host::App& app, const host::Window& w, const host::WindowEvent& e,
                             host::CloseRequest*) { window::on_window_event(app, w, e); },
          .busy = busy,
          .codes = codes::all(),
          .events =
              {
                  // One per written capture tick while a meeting is recorded.
                  {"meeting-recorder", t::record({{"meetingId", t::text()},
                                                  {"elapsedSeconds", t::unsigned_integer()},
                                                  {"micLevel", t::number()},
                                                  {"systemLevel", t::number()},
                                                  {"paused", t::boolean()},
                                                  {"systemAudio", t::boolean()},
                                                  {"microphone", t::boolean()}})},
                  // The pause switch, as meeting_record_pause set it.
                  {PAUSED_EVENT, t::boolean()},
                  // The caption of the words being spoken; "" clears it.
                  {"meeting-live-partial", t::record({{"meetingId", t::text()}, {"text", t::text()}})},
                  // To the "recorder" window: its placement after every docking change,
                  {"meeting-recorder-layout", layout},
                  // the pointer entering or leaving the docked strip,
                  {"meeting-recorder-hover", t::boolean()},
                  // and whether releasing the drag now would switch placements.
                  {"meeting-recorder-armed", t::boolean()},
                  // What the on-screen name reading does; "app" is null while "looking" and
                  // where other windows cannot be read ("unsupported").
                  {HINTS_EVENT, t::record({{"app", t::nullable(t::text())},
                                           {"meetingId", t::text()},
                                           {"state", t::one_of({"looking", "learning", "learned", "unsupported"})}})},
              },
          .settings = {"meetingScreenHints", "meetingRecorderPlacement"}};
}

}  // namespace recorder
