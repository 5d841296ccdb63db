#include "dictation/on_device.h"

#include "dictation/dictation_state.h"
#include "dictation/road.h"
#include "host/app.h"
#include "host/runtime.h"
#include "host/window.h"
#include "overlay/placement.h"

namespace dictation::on_device {

std::shared_ptr<engine::AudioSender> start_session(host::App& app, uint32_t sample_rate, uint16_t channels,
                                                   uint64_t session_id, engine::SessionLink link) {
  if (!link.show_error) {
    link.show_error = [&app](const std::string& message) { engine::show_notice(app, message); };
  }
  return engine::start_session(engine::of(app), sample_rate, channels, session_id, std::move(link),
                               [](std::function<void()> task) { host::runtime::spawn_blocking(std::move(task)); });
}

void reveal_pill(host::App& app) {
  auto pill = host::get_window("visualizer");
  if (!pill) return;
  if (app.state<overlay::OverlayState>()) overlay::update_pill_position(app);
  // Best effort: a notice that cannot bring the pill forward is still emitted.
  (void)pill->unminimize();
  (void)pill->show();
  (void)pill->set_always_on_top(true);
}

void connect(host::App& app) {
  host::App* target = &app;
  // The engine asks whether a dictation captures before it changes modes,
  // and ends one it records when it stops. Only a dictation recorded on the
  // device is dropped: a cloud dictation between its release and its paste
  // keeps its text through an engine stop (the idle stop, meeting work).
  engine::connect_dictation(
      app, {.is_recording = [target] { return state(*target).session.is_recording_active(); },
            .stop_on_device_recording =
                [target] {
                  auto& session = state(*target).session;
                  const uint64_t current = session.current_session();
                  if (current != 0 && current == session.on_device_session()) session.bump_epoch();
                  road::cancel_offline_recording(*target);
                },
            .bring_notice_forward = [target] { reveal_pill(*target); }});
}

}  // namespace dictation::on_device
