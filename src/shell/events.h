// The program's answers to what the shell reports once it runs: run events of
// the whole application, window events, and a second launch of the program.
#pragma once

#include <string>
#include <vector>

#include "host/app.h"
#include "ipc/module.h"

namespace shell {

// Main thread. Exit request and exit stop the on-device engine; a Dock click
// brings "main" back; the exit installs a staged update.
void handle_run_event(host::App& app, const host::RunEvent& event);

// The thread that changed the account, with no account lock held: each
// area's account hook, in the list's order. Start-up makes it the sign-in
// state's account listener.
void handle_account_changed(host::App& app, const ipc::AccountChange& change);

// Main thread. Closing "main" only hides it; the popover hides when it loses focus.
void handle_window_event(host::App& app, const host::Window& window, const host::WindowEvent& event,
                         host::CloseRequest* close);

// Runtime worker. The program was launched again: show "main" where it is.
void focus_existing_instance(host::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Main thread. The Dock icon was clicked: centre "main" when it was hidden or
// minimised, then unminimise, show and focus it.
void show_main_settings_window_from_dock(host::App& app);

}  // namespace shell
