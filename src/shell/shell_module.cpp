#include "shell/shell_module.h"

#include "common/log.h"
#include "shell/app_icons.h"
#include "shell/chrome.h"
#include "shell/commands.h"
#include "shell/login_item.h"
#include "shell/platform_info.h"
#include "shell/secret_settings.h"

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
                                   {"taskbarVisibility", t::boolean()}})}});
  return {
      {"quit_app", Run::Sync, {app}, commands::quit_app, t::null()},
      {"get_platform_info", Run::Sync, {}, platform_info::get_platform_info, platform_record},
      {"sync_native_window_chrome", Run::Sync, {app, arg("chromeTheme", t::text()), arg("transparency", t::number())},
       commands::sync_native_window_chrome, t::null()},
      {"get_home_app_icon", Run::Async, {app, arg("name", t::text())}, app_icons::get_home_app_icon, t::nullable(t::text())},
      {"secret_setting_store", {app, arg("key", t::text()), arg("value", t::text())},
       secret_settings::commands::secret_setting_store, t::null()},
      {"secret_setting_status", {app, arg("key", t::text())}, secret_settings::commands::secret_setting_status,
       t::record({{"stored", t::boolean()}})},
  };
}

void on_setting_changed(host::App& app, const std::string& key, const nlohmann::json& value) {
  if (key == "showInDock" && value.is_boolean()) {
    sync_macos_activation_policy(app, value.get<bool>());
    common::log_out("Settings", std::string("Dock visibility -> ") + (value.get<bool>() ? "shown" : "hidden"));
  } else if (key == "launchAtLogin" && value.is_boolean()) {
    login_item::set(app, value.get<bool>());
    common::log_out("Settings", std::string("Launch at login -> ") + (value.get<bool>() ? "true" : "false"));
  }
}

}  // namespace

ipc::Module module() { return {.name = "shell", .commands = rows, .setting_changed = on_setting_changed}; }

}  // namespace shell
