// One area of the program as the shell composes it: its name, the IPC
// commands it owns, and the hooks through which the shell tells it what
// happened. Every area exports exactly one record from src/<area>/module.cpp:
//
//   ipc::Module history::module() {
//     return {.name = "history",
//             .commands = commands::rows,
//             .setting_changed = on_setting_changed,
//             .account_changed = on_account_changed};
//   }
//
// src/shell/modules.cpp holds the only list of modules. The shell walks it to
// build the command table, to hand every "setting-changed" to each area, to
// pass run events (exit request, exit) on, and to announce a change of the
// signed-in account. An area needs nothing from the shell to add a command,
// a setting handler or a hook: its record is the whole contract.
//
// Threads. run_event runs on the main thread; setting_changed on the thread
// that delivers the event (a runtime worker, one change at a time in the order
// the windows made them). Both must be quick and may not wait on the main
// thread. account_changed runs on the thread that changed the account, after
// every account lock was released; listeners must not block.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "ipc/dispatcher.h"

namespace ipc {

// The signed-in account changed: a user id after sign-in, nothing after
// sign-out.
struct AccountChange {
  std::optional<std::string> user_id;
};

struct Module {
  std::string name;  // the area's folder name: "account", "dictation", ...
  // The area's command rows, in the order they should be listed.
  std::function<std::vector<Command>()> commands;
  // A value of "settings.json" was written by a window (key, value).
  std::function<void(host::App&, const std::string& key, const nlohmann::json& value)> setting_changed;
  // Exit request and exit; the Dock click and "ready" are the shell's.
  std::function<void(host::App&, const host::RunEvent&)> run_event;
  // See the threads rule above.
  std::function<void(host::App&, const AccountChange&)> account_changed;
  // The failure codes the area's commands answer with, which the front end
  // matches by exact text (the generated contract lists them).
  std::vector<std::string> codes;
};

}  // namespace ipc
