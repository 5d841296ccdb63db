#include "overlay/module.h"

#include "overlay/commands.h"
#include "overlay/placement.h"

namespace overlay {
namespace {

void on_setting_changed(host::App& app, const std::string& key, const nlohmann::json& value) {
  if (key == "devVisualizerPosition") {
    apply_visualizer_position(value);
    update_pill_position(app);
  }
}

}  // namespace

ipc::Module module() {
  return {.name = "overlay", .commands = commands::rows, .setting_changed = on_setting_changed};
}

}  // namespace overlay
