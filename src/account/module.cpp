#include "account/module.h"

#include "account/codes.h"
#include "account/commands.h"

namespace account {
namespace {

void on_run_event(host::App& app, const host::RunEvent& event) {
  using K = host::RunEventKind;
  // A sign-in waiting for the browser would otherwise hold the exit up for minutes.
  if (event.kind == K::ExitRequested || event.kind == K::Exit) commands::abandon_waits_for_exit(app);
}

}  // namespace

ipc::Module module() {
  return {.name = "account", .commands = commands::rows, .run_event = on_run_event, .codes = codes::all()};
}

}  // namespace account
