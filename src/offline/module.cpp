#include "offline/module.h"

#include "offline/commands.h"
#include "offline/engine.h"

namespace offline {
namespace {

void on_run_event(host::App&, const host::RunEvent& event) {
  using K = host::RunEventKind;
  if (event.kind == K::ExitRequested || event.kind == K::Exit) shutdown();
}

}  // namespace

ipc::Module module() { return {.name = "offline", .commands = commands::rows, .run_event = on_run_event}; }

}  // namespace offline
