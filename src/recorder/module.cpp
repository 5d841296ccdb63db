#include "recorder/module.h"

#include "recorder/commands.h"
#include "recorder/screen_hints.h"

namespace recorder {
namespace {

// --- Name hints from the meeting window (recorder/screen_hints.h) ---

void manage_screen_hints(host::Builder& builder) {
  builder.manage(std::make_shared<ScreenHints>(builder.desktop()));
}

// A watcher never outlives the App whose events it raises.
void stop_screen_hints(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto hints = app.state<ScreenHints>()) hints->recording_stopped();
}

ipc::Event screen_hints_event() {
  using namespace ipc;
  return {HINTS_EVENT, t::record({{"app", t::nullable(t::text())},
                                  {"meetingId", t::text()},
                                  {"state", t::one_of({"looking", "learning", "learned", "unsupported"})}})};
}

}  // namespace

ipc::Module module() {
  using namespace ipc;
  return {.name = "recorder",
          .manage = manage_screen_hints,
          .commands = commands::rows,
          .run_event = stop_screen_hints,
          // One per capture tick while a meeting is recorded.
          .events = {{"meeting-recorder", t::record({{"meetingId", t::text()}, {"elapsedSeconds", t::number()}})},
                     screen_hints_event()},
          .settings = {"meetingScreenHints"}};
}

}  // namespace recorder
