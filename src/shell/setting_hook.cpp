#include "shell/setting_hook.h"

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/settings.h"
#include "ipc/module.h"

namespace shell {

void handle_setting_changed(host::App& app, const nlohmann::json& payload) {
  auto change = host::parse_setting_changed(payload);
  if (!change) return;
  auto areas = app.state<ipc::Areas>();
  if (!areas) return;
  // Each key has one owning area; the others ignore it.
  for (const auto& module : areas->modules()) {
    if (module.setting_changed) module.setting_changed(app, change->key, change->value);
  }
}

}  // namespace shell
