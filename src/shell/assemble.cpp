/*
 * Registers everything the shell needs on a builder, in an order that later steps rely on. The
 * module list is built once and shared between the App and the loop that lets each module add its
 * state.
 */
#include "shell/assemble.h"

#include <stdexcept>

#include "config/permissions.h"
#include "host/extensions.h"
#include "ipc/module.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/modules.h"
#include "shell/setup.h"

namespace shell {

void assemble(host::Builder& builder, AssembleOptions options) {
  // Checked before the builder is touched, so a missing desktop leaves it unchanged.
  if (!options.desktop) throw std::logic_error("shell::assemble needs a desktop");
  for (auto& ext : options.first) builder.plugin(std::move(ext));
  auto areas = std::make_shared<ipc::Areas>(modules());
  builder.desktop(options.desktop).manage(areas);
  // Runs ahead of the modules' own registrations so that its objects take their types first.
  if (options.states) options.states(builder);
  for (const auto& module : areas->modules()) {
    if (module.manage) module.manage(builder);
  }
  if (options.window_events) builder.on_window_event(handle_window_event);
  if (options.setup) {
    builder.setup([before = std::move(options.before_setup)](host::App& app) -> common::Status {
      if (before) {
        // A failed status is returned as the setup's result, and setup_app is then not run.
        if (auto st = before(app); !st) return st;
      }
      return setup_app(app);
    });
  }
  builder.plugin(host::autostart_extension())
      .plugin(host::store_extension())
      .plugin(host::opener_extension())
      .plugin(host::dialog_extension())
      .plugin(host::positioner_extension())
      .plugin(host::updater_extension())
      .invoke_handler(dispatch_command)
      .off_main_check(command_starts_off_main)
      .plugin(host::panels_extension())
      .permission_check(options.permission_check ? std::move(options.permission_check)
                                                 : config::permission_check(config::resolved_permissions()));
}

}  // namespace shell
