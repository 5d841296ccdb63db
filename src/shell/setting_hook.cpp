#include "shell/setting_hook.h"

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "shell/app_state.h"
#include "host/settings.h"

namespace shell {

void handle_setting_changed(host::App& app, const nlohmann::json& payload) {
  auto change = host::parse_setting_changed(payload);
  if (!change) return;
  auto state = app.state<AppState>();
  if (!state) return;
  // Each key has one owning area; the others ignore it.
  for (const auto& module : state->modules) {
    if (module.setting_changed) module.setting_changed(app, change->key, change->value);
  }
}

}  // namespace shell
