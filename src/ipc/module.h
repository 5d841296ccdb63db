// One area of the program as the shell composes it: its state, its start-up,
// the IPC commands it owns (with the windows that may call each), and the
// hooks through which the shell tells it what happened. Every area exports
// exactly one record from src/<area>/module.cpp:
//
//   ipc::Module history::module() {
//     return {.name = "history",
//             .manage = [](host::Builder& b) { b.manage(std::make_shared<HistoryState>(b.desktop()->clock_handle())); },
//             .setup = on_setup,
//             .commands = commands::rows,
//             .account_changed = on_account_changed};
//   }
//
// src/shell/modules.cpp holds the only list of modules. shell::assemble walks
// it to register every area's state, to build the command table, to run each
// area's start-up, to hand every "setting-changed" and window event to each
// area, to pass run events (exit request, exit) on, and to announce a change
// of the signed-in account. An area needs nothing from the shell to add a
// command, a setting handler, a state object or a hook: its record is the
// whole contract.
//
// Threads. manage runs on the thread that assembles the App, before it is
// built. setup, run_event and window_event run on the main thread;
// setting_changed on the thread that delivers the event (a runtime worker, one
// change at a time in the order the windows made them). These must be quick
// and may not wait on the main thread. account_changed runs on the thread that
// changed the account, after every account lock was released; listeners must
// not block. busy is asked from any thread and must answer at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "host/app.h"
#include "ipc/dispatcher.h"

namespace ipc {

// The signed-in account changed: a user id after sign-in, nothing after
// sign-out.
struct AccountChange {
  std::optional<std::string> user_id;
};

// An event the area raises to the windows: its name and its payload's shape,
// for the front end's generated contract (the core does not check it).
struct Event {
  std::string name;
  Type payload;
};

struct Module {
  std::string name;  // the area's folder name: "account", "dictation", ...
  // Registers the area's state objects on the App being built
  // (builder.manage(...)); builder.desktop() is already there. A test may
  // have registered its own object of a type first: that one stays.
  std::function<void(host::Builder&)> manage;
  // Start-up: once, after the configured windows exist and before any other
  // event of the loop, in the order of the module list. A failure ends the
  // start (the program exits with 101).
  std::function<common::Status(host::App&)> setup;
  // The area's command rows, in the order they should be listed.
  std::function<std::vector<Command>()> commands;
  // A value of "settings.json" was written by a window (key, value).
  std::function<void(host::App&, const std::string& key, const nlohmann::json& value)> setting_changed;
  // Exit request and exit; the Dock click and "ready" are the shell's.
  std::function<void(host::App&, const host::RunEvent&)> run_event;
  // See the threads rule above.
  std::function<void(host::App&, const AccountChange&)> account_changed;
  // The cloud gateway now works for another user (or none) without a sign-in
  // or sign-out: a page updated or cleared its configuration. Areas that keep
  // per-account data keep it; work done for the gateway's user stops. The
  // threads rule of account_changed holds.
  std::function<void(host::App&, const AccountChange&)> gateway_changed;
  // An event of one of the App's windows; `close` is set for a close request
  // and may prevent it.
  std::function<void(host::App&, const host::Window&, const host::WindowEvent&, host::CloseRequest* close)>
      window_event;
  // Whether the area has work under way that a relaunch or an installation
  // would cut (a dictation, a meeting recording, an import).
  std::function<bool(host::App&)> busy;
  // The failure codes the area's commands answer with, which the front end
  // matches by exact text (the generated contract lists them).
  std::vector<std::string> codes;
  // Every event the area raises to the windows (the generated contract types
  // them; the contract check fails on an event the core raises that no area
  // lists).
  std::vector<Event> events;
  // The keys of "settings.json" whose effect lives in the area (each key has
  // one owning area; the generated contract lists them).
  std::vector<std::string> settings;
};

// The areas an App is made of, held by the App (shell::assemble registers it
// first): the records in the list's order and the command table built from
// their rows. A duplicate command name is a programming error
// (std::logic_error).
class Areas {
 public:
  explicit Areas(std::vector<Module> modules);
  const std::vector<Module>& modules() const { return modules_; }
  const CommandTable& commands() const { return commands_; }

 private:
  std::vector<Module> modules_;
  CommandTable commands_;
};

// Every module's rows, in the list's order.
CommandTable command_table(const std::vector<Module>& modules);

// Whether any area of the App says it is busy (false for an App without Areas).
bool busy(host::App& app);

// Each area's account hook, in the list's order (see the threads rule).
void announce_account_change(host::App& app, const AccountChange& change);
// Each area's gateway hook, in the list's order.
void announce_gateway_change(host::App& app, const AccountChange& change);

}  // namespace ipc
