#include "updater/module.h"

#include "updater/updater.h"

namespace updater {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  const Type ready = t::nullable(t::record({{"version", t::text()}, {"notes", t::nullable(t::text())}}));
  return {
      {"update_check", {app}, commands::update_check, ready},
      {"update_ready", Run::Sync, {app}, commands::update_ready, ready},
      // On the blocking pool, not the main thread: verifying and unpacking a
      // package takes seconds, and the windows and hotkeys must not freeze.
      {"update_install", {app}, commands::update_install, t::null()},
  };
}

void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto state = app.state<UpdaterState>()) {
    state->stop();
    state->install_on_quit();
  }
}

}  // namespace

ipc::Module module() {
  return {.name = "updater", .commands = rows, .run_event = on_run_event};
}

}  // namespace updater
