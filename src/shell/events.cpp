#include "shell/events.h"

#include "common/log.h"
#include "shell/chrome.h"
#include "host/settings.h"
#include "shell/app_state.h"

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
  auto state = app.state<AppState>();
  if (!state) return;
  for (const auto& module : state->modules) {
    if (module.run_event) module.run_event(app, event);
  }
}

void handle_account_changed(host::App& app, const ipc::AccountChange& change) {
  auto state = app.state<AppState>();
  if (!state) return;
  for (const auto& module : state->modules) {
    if (module.account_changed) module.account_changed(app, change);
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
  using K = host::WindowEventKind;
  if (window.label() == "main" && event.kind == K::CloseRequested && close) {
    // The main window is never destroyed: its page keeps its state. Should
    // hiding fail, the close goes ahead rather than leave a window that
    // cannot be dismissed.
    if (window.hide()) close->prevent_close();
    // Hidden: with "showInDock" off the Dock icon goes too.
    sync_macos_activation_policy(app, host::stored_bool("showInDock", true));
    return;
  }
  if (window.label() == "main" && event.kind == K::Focused && event.focused) {
    sync_macos_activation_policy(app, host::stored_bool("showInDock", true));
    return;
  }
  if (window.label() == "tray-popover" && event.kind == K::Focused && !event.focused) {
    (void)window.hide();
  }
}

void focus_existing_instance(host::App&, const std::vector<std::string>&, const std::string&) {
  common::log_out("SingleInstance", "Existing Sorvane instance detected; focusing current windows.");
  auto main = host::get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace shell
