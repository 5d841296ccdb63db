#include "overlay/module.h"

#include "host/settings.h"
#include "host/window.h"
#include "overlay/codes.h"
#include "overlay/commands.h"
#include "overlay/placement.h"

namespace overlay {
namespace {

void on_setting_changed(host::App& app, const std::string& key, const nlohmann::json& value) {
  if (key == "devVisualizerPosition") {
    state(app).apply_visualizer_position(value);
    update_pill_position(app);
  }
}

void manage(host::Builder& builder) { builder.manage(std::make_shared<OverlayState>()); }

// The pill where its setting puts it, a panel that lets clicks through, and
// the full-screen watcher that keeps it there.
common::Status setup(host::App& app) {
  if (auto position = host::stored_setting("devVisualizerPosition")) state(app).apply_visualizer_position(*position);
  update_pill_position(app);
  if (auto pill = host::get_window("visualizer")) {
    (void)pill->set_ignore_cursor_events(true);  // clicks pass through; a failure changes nothing else
    setup_visualizer_panel(app);
  }
  // Screens that say when they change have the pill re-placed then, not at
  // the watcher's next look; the watcher covers those that do not.
  app.desktop().screens().on_change([alive = std::weak_ptr<OverlayState>(app.state<OverlayState>()), &app] {
    if (auto held = alive.lock()) held->post_placement(app);
  });
  // Ends at the exit (the run event below) or with the overlay's state.
  return state(app).start_fullscreen_watcher(app);
}

// The watcher and the region monitor use the application: they end before
// the application does.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind == host::RunEventKind::Exit) {
    app.desktop().screens().on_change({});
    state(app).stop_threads();
  }
}

}  // namespace

ipc::Module module() {
  using namespace ipc;
  return {.name = "overlay",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .setting_changed = on_setting_changed,
          .run_event = on_run_event,
          .codes = codes::all(),
          .events = {{"visualizer-layout", commands::visualizer_layout_type()},
                     {"visualizer-pointer", t::nullable(t::record({{"x", t::number()}, {"y", t::number()}}))}},
          .settings = {"devVisualizerPosition", "accessibilityPromptShown", "systemAudioAsked"}};
}

}  // namespace overlay
