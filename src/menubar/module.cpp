/*
 * Ties the menu bar area together for the shell: shared state, setup hook, page commands and
 * window events in one record. The state has to be managed before setup runs, because
 * status_icon::create keeps the icon's handle in it. Without that state the icon still appears,
 * but a later "update-ready" event finds no handle and draws no badge.
 */
#include "menubar/module.h"

#include "host/window.h"
#include "menubar/codes.h"
#include "menubar/menubar_state.h"
#include "menubar/status_icon.h"
#include "menubar/tray.h"

namespace menubar {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  return {
      {"open_settings_window", Run::Sync, {app}, commands::open_settings_window, t::null(),
       {"tray-popover", "recorder", "visualizer"}},
      {"resize_tray_popover", Run::Sync, {app, arg("width", t::number()), arg("height", t::number())},
       commands::resize_tray_popover, t::null(), {"tray-popover"}},
  };
}

void manage(host::Builder& builder) { builder.manage(std::make_shared<MenubarState>()); }

// The status icon; a staged update badges it.
common::Status setup(host::App& app) {
  if (auto st = status_icon::create(app, handle_tray_event); !st) return st;
  host::App* target = &app;
  // Reached only once the icon was made, since a failed create returns above.
  app.listen("update-ready", [target](const nlohmann::json&) { status_icon::show_tray_update_badge(*target); });
  return common::ok_status();
}

// The popover hides when it loses focus.
void on_window_event(host::App&, const host::Window& window, const host::WindowEvent& event, host::CloseRequest*) {
  // Gaining focus arrives as the same kind of event, so the flag has to be checked too.
  if (window.label() == "tray-popover" && event.kind == host::WindowEventKind::Focused && !event.focused) {
    (void)window.hide();
  }
}

}  // namespace

ipc::Module module() {
  return {.name = "menubar",
          .manage = manage,
          .setup = setup,
          .commands = rows,
          .window_event = on_window_event,
          .codes = codes::all()};
}

}  // namespace menubar
