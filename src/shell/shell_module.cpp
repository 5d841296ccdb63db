#include "shell/shell_module.h"

#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "host/dev_log.h"
#include "host/records_backend.h"
#include "host/save_panel.h"
#include "host/settings.h"
#include "host/window.h"
#include "shell/app_icons.h"
#include "shell/chrome.h"
#include "shell/codes.h"
#include "shell/commands.h"
#include "shell/env_file.h"
#include "shell/login_item.h"
#include "shell/platform_info.h"
#include "shell/secret_settings.h"
#include "shell/setting_hook.h"

namespace shell {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  const Type platform_record = t::record(
      {{"platform", t::text()},
       {"displayName", t::text()},
       {"defaultHotkeys", t::record({{"dictation", t::text()}, {"command", t::text()}, {"translate", t::text()}})},
       {"capabilities", t::record({{"advancedHotkeys", t::boolean()},
                                   {"fnHotkey", t::boolean()},
                                   {"richClipboard", t::boolean()},
                                   {"mediaControl", t::boolean()},
                                   {"taskbarVisibility", t::boolean()}})},
       {"desktop", t::text()}});
  return {
      {"quit_app", Run::Sync, {app}, commands::quit_app, t::null(), {"tray-popover"}},
      // Inline: built from constants; every page asks it as it starts.
      {"get_platform_info", Run::Inline, {}, platform_info::get_platform_info, platform_record,
       {"visualizer", "tray-popover", "recorder"}},
      {"sync_native_window_chrome", Run::Sync, {app, arg("chromeTheme", t::text()), arg("transparency", t::number())},
       commands::sync_native_window_chrome, t::null()},
      {"get_home_app_icon", Run::Async, {app, arg("name", t::text())}, app_icons::get_home_app_icon, t::nullable(t::text())},
      {"secret_setting_store", {app, arg("key", t::text()), arg("value", t::text())},
       secret_settings::commands::secret_setting_store, t::null()},
      {"secret_setting_status", {app, arg("key", t::text())}, secret_settings::commands::secret_setting_status,
       t::record({{"stored", t::boolean()}})},
  };
}

void load_environment_file() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  const bool loaded = !ec && env_file::load_env_local(cwd);
  // A developer's file: whether one was read is no news for anyone else.
  host::trace(host::TraceLevel::Debug, "Startup", std::string(env_file::FILE_NAME) + (loaded ? " loaded" : " not found"));
}

// The development environment file, the Dock policy, the window chrome, the
// login item, and the listener that hands every "setting-changed" to the areas.
common::Status setup(host::App& app) {
  load_environment_file();
  sync_macos_activation_policy(app, host::stored_bool("showInDock", true));
  host::App* target = &app;
  app.listen(std::string(host::SETTING_CHANGED_EVENT),
             [target](const nlohmann::json& payload) { handle_setting_changed(*target, payload); });
  const auto chrome = load_saved_window_chrome(app);
  apply_native_window_chrome(app, chrome.chrome_theme, chrome.transparency);
  login_item::sync(app, host::stored_bool("launchAtLogin", false));
  return common::ok_status();
}

void on_setting_changed(host::App& app, const std::string& key, const nlohmann::json& value) {
  if (key == "showInDock" && value.is_boolean()) {
    sync_macos_activation_policy(app, value.get<bool>());
    common::log_out("Settings", std::string("Taskbar visibility -> ") + (value.get<bool>() ? "shown" : "hidden"));
  } else if (key == "launchAtLogin" && value.is_boolean()) {
    login_item::set(app, value.get<bool>());
    common::log_out("Settings", std::string("Launch at login -> ") + (value.get<bool>() ? "true" : "false"));
  }
}

// Closing "main" only hides it; its focus decides the Dock policy.
void on_window_event(host::App& app, const host::Window& window, const host::WindowEvent& event,
                     host::CloseRequest* close) {
  using K = host::WindowEventKind;
  if (window.label() != "main") return;
  if (event.kind == K::CloseRequested && close) {
    // The main window is never destroyed: its page keeps its state. Should
    // hiding fail, the close goes ahead rather than leave a window that
    // cannot be dismissed.
    if (window.hide()) close->prevent_close();
    // Hidden: with "showInDock" off the Dock icon goes too.
    sync_macos_activation_policy(app, host::stored_bool("showInDock", true));
  } else if (event.kind == K::Focused && event.focused) {
    sync_macos_activation_policy(app, host::stored_bool("showInDock", true));
  }
}

}  // namespace

ipc::Module module() {
  return {.name = "shell",
          .setup = setup,
          .commands = rows,
          .setting_changed = on_setting_changed,
          .window_event = on_window_event,
          // Raised by the windows, and by the core when the system refused a
          // change of "launchAtLogin"; the core's request that a window's
          // pages load again (a window reload without native windows); the
          // host's request for a save dialog drawn by the page
          // (host/save_panel.h).
          .codes = codes::all(),
          .events = {{std::string(host::SETTING_CHANGED_EVENT),
                      ipc::t::record({{"key", ipc::t::text()}, {"value", ipc::t::json()}})},
                     {std::string(host::WINDOW_RELOAD_EVENT), ipc::t::null()},
                     {std::string(host::SAVE_DIALOG_EVENT), ipc::t::record({{"id", ipc::t::unsigned_integer()},
                                                                            {"fileName", ipc::t::text()},
                                                                            {"filterName", ipc::t::text()},
                                                                            {"extension", ipc::t::text()},
                                                                            {"folder", ipc::t::text()}})}},
          .settings = {"showInDock", "launchAtLogin", "appearanceChromeTheme"}};
}

}  // namespace shell
