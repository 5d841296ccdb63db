#include "shell/events.h"

#include "dictation/hotkey.h"

#include "common/log.h"
#include "host/window.h"
#include "ipc/module.h"

namespace shell {

void handle_run_event(host::App& app, const host::RunEvent& event) {
  using K = host::RunEventKind;
  if (event.kind == K::Reopen) {
    show_main_settings_window_from_dock(app);
    return;
  }
  if (event.kind != K::ExitRequested && event.kind != K::Exit) return;
  // The on-device engine stops, waits for the browser end, and at the exit a
  // staged update installs: each area does its own part, in the list's order.
  auto areas = app.state<ipc::Areas>();
  if (!areas) return;
  for (const auto& module : areas->modules()) {
    if (module.run_event) module.run_event(app, event);
  }
}

void show_main_settings_window_from_dock(host::App&) {
  auto main = host::get_window("main");
  if (!main) return;
  auto visible = main->is_visible();
  bool centre = !visible || !*visible;
  if (!centre) {
    auto minimized = main->is_minimized();
    centre = minimized && *minimized;
  }
  if (centre) (void)main->center();
  // Each step is tried whatever became of the others.
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

void handle_window_event(host::App& app, const host::Window& window, const host::WindowEvent& event,
                         host::CloseRequest* close) {
  auto areas = app.state<ipc::Areas>();
  if (!areas) return;
  for (const auto& module : areas->modules()) {
    if (module.window_event) module.window_event(app, window, event, close);
  }
}

void focus_existing_instance(host::App& app, const std::vector<std::string>& args, const std::string&) {
  // A desktop shortcut ran the hotkey command: the role's key, not a launch.
  if (args.size() == 4 && args[1] == HOTKEY_FLAG) {
    if (!dictation::handle_hotkey_command(app, args[2], args[3])) {
      common::log_err("SingleInstance", "a hotkey command named no role and action Sorvane knows");
    }
    return;
  }
  common::log_out("SingleInstance", "Existing Sorvane instance detected; focusing current windows.");
  auto main = host::get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace shell
