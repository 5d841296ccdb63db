/*
 * Runs the setup of the areas one by one, then gives the recorder two callbacks that ask the
 * dictation for its state and its microphone.
 */
#include "shell/setup.h"

#include "dictation/activity_port.h"
#include "dictation/audio_capture.h"
#include "host/settings.h"
#include "ipc/module.h"
#include "recorder/recorder_state.h"

namespace shell {

namespace {

// A meeting recording opens the microphone chosen for dictation and is
// silent while a dictation runs.
void link_recorder_to_dictation(host::App& app) {
  auto recorder = app.state<recorder::RecorderState>();
  if (!recorder) return;
  // Both callbacks keep this pointer, so the App must outlive their last call.
  host::App* target = &app;
  recorder->connect_dictation(
      {.dictating = [target] { return dictation::dictating(*target); },
       .microphone = [target]() -> common::Result<platform::AudioDevice> {
         // Resolved anew at each call, so a changed selection counts from the next call on.
         auto resolved = dictation::capture::resolve_input_device(
             target->desktop().audio(), dictation::capture::load_selected_input_device(host::stored_setting));
         if (!resolved) return resolved.take_error();
         return resolved->device;
       }});
}

}  // namespace

common::Status setup_app(host::App& app) {
  auto areas = app.state<ipc::Areas>();
  if (!areas) return common::ok_status();
  for (const auto& module : areas->modules()) {
    if (!module.setup) continue;
    if (auto st = module.setup(app); !st) return st;
  }
  // The recorder's state is looked up only here; if absent, the link is skipped without an error.
  link_recorder_to_dictation(app);
  return common::ok_status();
}

}  // namespace shell
