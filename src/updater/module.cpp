#include "updater/module.h"

#include "updater/updater.h"

namespace updater {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  return {
      {"update_check", Run::Async, {app}, commands::update_check},
      {"update_ready", Run::Sync, {app}, commands::update_ready},
      {"update_install", Run::Sync, {app}, commands::update_install, t::null()},
  };
}

void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto state = app.state<UpdaterState>()) state->install_on_quit();
}

}  // namespace

ipc::Module module() { return {.name = "updater", .commands = rows, .run_event = on_run_event}; }

}  // namespace updater
