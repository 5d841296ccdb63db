#include "updater/module.h"

#include "config/endpoints.h"
#include "host/runtime.h"
#include "host/test_control.h"
#include "updater/codes.h"

namespace updater {
namespace {

// A staged update's view {version, notes}, or null.
ipc::Type ready_type() {
  using namespace ipc;
  return t::nullable(t::record({{"version", t::text()}, {"notes", t::nullable(t::text())}}));
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  const Type ready = ready_type();
  return {
      {"update_check", {app}, commands::update_check, ready, {"tray-popover"}},
      // Inline: a copy of the staged update's version and notes, taken under
      // the updater's own lock.
      {"update_ready", Run::Inline, {app}, commands::update_ready, ready, {"tray-popover", "visualizer"}},
      // On the blocking pool, not the main thread: verifying and unpacking a
      // package takes seconds, and the windows and hotkeys must not freeze.
      {"update_install", {app}, commands::update_install, t::null(), {"tray-popover", "visualizer"}},
  };
}

void manage(host::Builder& builder) { builder.manage(std::make_shared<UpdaterState>(shipped_options())); }

// The update loop starts with the program.
common::Status setup(host::App& app) {
  if (auto updates = app.state<UpdaterState>()) {
    host::App* target = &app;
    host::runtime::spawn([updates, target] { updates->start(*target); });
  }
  return common::ok_status();
}

void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind != host::RunEventKind::Exit) return;
  if (auto state = app.state<UpdaterState>()) {
    state->stop();
    state->install_on_quit();
  }
}

}  // namespace

UpdaterOptions shipped_options() {
  UpdaterOptions o;
  o.feed.endpoints = {config::endpoints().update_feed_template};
  o.feed.public_key = config::endpoints().update_public_key;
  o.feed.current_version = SORVANE_VERSION;
  o.feed.ca_file = host::test_ca_file();  // empty in a person's run: the system store
  return o;
}

ipc::Module module() {
  return {.name = "updater",
          .manage = manage,
          .setup = setup,
          .commands = rows,
          .run_event = on_run_event,
          .codes = codes::all(),
          .events = {{"update-ready", ready_type()}}};
}

}  // namespace updater
