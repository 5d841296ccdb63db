#include "overlay/module.h"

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

// The watcher and the region monitor use the application: they end before
// the application does.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind == host::RunEventKind::Exit) state(app).stop_threads();
}

}  // namespace

ipc::Module module() {
  return {.name = "overlay",
          .commands = commands::rows,
          .setting_changed = on_setting_changed,
          .run_event = on_run_event};
}

}  // namespace overlay
