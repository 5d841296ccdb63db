// The shell in-process, assembled as start-up assembles it but with no hooks:
// no start-up, no window or run events, so nothing reads the settings before
// the test does. Three of the configured windows and a temporary HOME.
//
//   InProcessApp shell;
//   auto main = shell.page("main");
//   auto reply = main->invoke("record_dictation_mark", {{"name", "ui_rendered"}});
#pragma once

#include "shell_harness.h"

namespace shelltest {

class InProcessApp : public InProcessShell {
 public:
  InProcessApp() {
    host::Builder builder;
    // The shipped geolocation service is outside: a loopback address where nothing listens.
    auto states = [](host::Builder& b) { b.manage(std::make_shared<assistant::AssistantState>("https://127.0.0.1:1")); };
    shell::assemble(builder, {.desktop = desktop(), .setup = false, .window_events = false, .states = states});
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
