// The program's answers to what the shell reports once it runs: run events of
// the whole application, window events, and a second launch of the program.
#pragma once

#include <string>
#include <vector>

#include "host/app.h"

namespace shell {

// Main thread. A Dock click brings "main" back; exit request and exit go to
// each area's run hook, in the list's order (the on-device engine stops
// first, a staged update installs last).
void handle_run_event(host::App& app, const host::RunEvent& event);

// Main thread. Each area's window hook, in the list's order.
void handle_window_event(host::App& app, const host::Window& window, const host::WindowEvent& event,
                         host::CloseRequest* close);

// The command line a desktop shortcut runs: "sorvane --hotkey <role> <action>".
inline constexpr const char* HOTKEY_FLAG = "--hotkey";

// Runtime worker. The program was launched again: show "main" where it is;
// a launch with the hotkey command presses or releases the role instead.
void focus_existing_instance(host::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Main thread. The Dock icon was clicked: centre "main" when it was hidden or
// minimised, then unminimise, show and focus it.
void show_main_settings_window_from_dock(host::App& app);

}  // namespace shell
