// The App as the program and every test of the whole shell build it: the
// desktop, the areas of the module list with their state objects, the hooks
// that walk the list (start-up, window events, settings, run events), the
// extensions and the command dispatcher.
//
//   host::Builder builder;
//   shell::assemble(builder, {.desktop = desktop});
//   auto built = builder.build(shell_config);
//   built->app->run(shell::handle_run_event);
//
// Registrations keep this order: the extensions given first, the areas
// (ipc::Areas), each area's state in the list's order, the window-event and
// setup hooks, the extensions, the dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"
#include "host/app.h"

namespace shell {

struct AssembleOptions {
  // The desktop facilities (required).
  std::shared_ptr<platform::Desktop> desktop;
  // Extensions registered before everything else (the program's
  // single-instance lock).
  std::vector<std::shared_ptr<host::Extension>> first;
  // Runs each area's start-up when the App is ready, and hands the areas
  // the windows' events (off: tests that need nothing read or started
  // before they look).
  bool setup = true;
  bool window_events = true;
  // Runs before the areas' start-up; a failure ends it (the program's
  // injected start-up fault).
  std::function<common::Status(host::App&)> before_setup;
  // Registers state objects before the areas do theirs; an area's object of
  // the same type is then refused (tests tune an area's state this way).
  std::function<void(host::Builder&)> states;
  // The check of extension commands; nothing: the configured permission set.
  host::PermissionCheck permission_check;
};

void assemble(host::Builder& builder, AssembleOptions options);

}  // namespace shell
