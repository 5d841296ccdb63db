// The shell in-process, wired as start-up wires it for commands and settings
// only: the store extension, the program's command dispatcher and the
// permission set, with three of the configured windows and a temporary HOME.
// No hooks run, so nothing reads the settings before the test does.
//
//   InProcessApp shell;
//   auto main = shell.page("main");
//   auto reply = main->invoke("record_dictation_mark", {{"name", "ui_rendered"}});
#pragma once

#include "shell_harness.h"

#include "account/account_gate.h"
#include "shell/app_state.h"
#include "shell/area_states.h"
#include "shell/modules.h"
#include "menubar/menubar_state.h"

namespace shelltest {

class InProcessApp : public InProcessShell {
 public:
  InProcessApp() {
    host::Builder builder;
    builder.desktop(desktop());
    builder.manage(std::make_shared<shell::AppState>(shell::modules()))
        .manage(std::make_shared<menubar::MenubarState>())
        .manage(std::make_shared<account::GatewayState>());
    shell::AreaStateOptions areas;
    areas.ip_location_url = "https://127.0.0.1:1";  // the shipped geolocation service is outside
    shell::manage_area_states(builder, areas);
    builder.plugin(host::store_extension())
        .invoke_handler(shell::dispatch_command)
        .permission_check(config::permission_check(config::resolved_permissions()));
    std::vector<host::WindowDefinition> windows;
    for (const char* label : {"main", "visualizer", "tray-popover"}) {
      host::WindowDefinition def;
      def.label = label;
      windows.push_back(def);
    }
    start(builder, std::move(windows), true, nullptr);
  }
};

}  // namespace shelltest
