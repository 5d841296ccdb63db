#include "shell/setup.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "account/native_auth.h"
#include "common/log.h"
#include "dictation/road.h"
#include "dictation/hotkey.h"
#include "dictation/dictation_state.h"
#include "host/extensions.h"
#include "host/runtime.h"
#include "host/window.h"
#include "overlay/placement.h"
#include "shell/chrome.h"
#include "shell/env_file.h"
#include "shell/events.h"
#include "shell/login_item.h"
#include "history/recent.h"
#include "shell/setting_hook.h"
#include "host/settings.h"
#include "menubar/status_icon.h"
#include "menubar/tray.h"
#include "updater/updater.h"

namespace shell {
namespace {

void load_environment_file() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  const bool loaded = !ec && env_file::load_env_local(cwd);
  common::log_out("Startup", std::string(env_file::FILE_NAME) + (loaded ? " loaded" : " not found"));
}

// The dictation hotkey as stored, even when empty or blank (the registration
// refuses it and the default takes over, with the attempt logged); the
// default only when nothing, or no string, is stored.
std::string stored_dictation_hotkey() {
  auto stored = host::stored_setting("hotkey");
  if (stored && stored->is_string()) return stored->get<std::string>();
  return std::string(dictation::DEFAULT_DICTATION_HOTKEY);
}

void register_hotkeys(host::App& app) {
  using dictation::HotkeyKind;
  const std::string dictation_text = stored_dictation_hotkey();
  const std::string command_text = host::stored_string("commandHotkey", dictation::DEFAULT_COMMAND_HOTKEY);
  const std::string translate_text = host::stored_string("translateHotkey", dictation::DEFAULT_TRANSLATE_HOTKEY);
  // The fallback is tried even when the first attempt was the default itself;
  // when it fails too, the role stays without a hotkey until the setting changes.
  if (!dictation::configure_hotkey(app, dictation_text, "Startup")) {
    dictation::configure_hotkey(app, std::string(dictation::DEFAULT_DICTATION_HOTKEY), "StartupFallback");
  }
  if (!dictation::configure_role_hotkey(app, HotkeyKind::Command, command_text, "Startup")) {
    dictation::configure_role_hotkey(app, HotkeyKind::Command, std::string(dictation::DEFAULT_COMMAND_HOTKEY),
                                     "StartupFallback");
  }
  if (!dictation::configure_role_hotkey(app, HotkeyKind::Translate, translate_text, "Startup")) {
    dictation::configure_role_hotkey(app, HotkeyKind::Translate, std::string(dictation::DEFAULT_TRANSLATE_HOTKEY),
                                     "StartupFallback");
  }
}

// The modifier-only hotkeys arrive as events from the modifier watcher's
// thread; the listeners run there and ignore the payload.
void listen_to_modifier_hotkeys(host::App& app) {
  using dictation::HotkeyKind;
  const struct {
    const char* pressed;
    const char* released;
    HotkeyKind role;
  } roles[] = {{"modifier-hotkey-pressed", "modifier-hotkey-released", HotkeyKind::Dictation},
               {"command-modifier-hotkey-pressed", "command-modifier-hotkey-released", HotkeyKind::Command},
               {"translate-modifier-hotkey-pressed", "translate-modifier-hotkey-released", HotkeyKind::Translate}};
  host::App* target = &app;
  for (const auto& r : roles) {
    const HotkeyKind role = r.role;
    app.listen(r.pressed, [target, role](const nlohmann::json&) { dictation::handle_hotkey_pressed(*target, role); });
    app.listen(r.released, [target](const nlohmann::json&) { dictation::handle_hotkey_released(*target); });
  }
}

}  // namespace

common::Status setup_app(host::App& app) {
  // First: records past the retention must not show in any window that opens.
  if (auto history = app.state<history::HistoryState>()) history::recent::on_launch(*history);

  if (auto updates = app.state<updater::UpdaterState>()) {
    host::App* target = &app;
    host::runtime::spawn([updates, target] { updates->start(*target); });
  }

  host::App* target = &app;
  // Sign-out and dictation preparation announce account changes to the areas.
  if (auto auth = app.state<account::NativeAuthState>()) {
    auth->set_account_listener([target](const ipc::AccountChange& change) { handle_account_changed(*target, change); });
  }

  load_environment_file();

  const bool show_in_dock = host::stored_bool("showInDock", true);
  if (auto sound = host::stored_setting("soundEffects"); sound && sound->is_boolean()) {
    dictation::state(app).session.set_sound_effects(sound->get<bool>());
  }
  if (auto position = host::stored_setting("devVisualizerPosition")) {
    overlay::state(app).apply_visualizer_position(*position);
  }

  sync_macos_activation_policy(app, show_in_dock);

  app.listen(std::string(host::SETTING_CHANGED_EVENT),
             [target](const nlohmann::json& payload) { handle_setting_changed(*target, payload); });

  if (auto st = menubar::status_icon::create(app, menubar::handle_tray_event); !st) return st;

  overlay::update_pill_position(app);
  if (auto pill = host::get_window("visualizer")) {
    (void)pill->set_ignore_cursor_events(true);  // clicks pass through; a failure changes nothing else
    overlay::setup_visualizer_panel(app);
  }

  dictation::state(app).wake.install(app, dictation::handle_system_wake);
  // Presses start sessions that capture, and releases finish them.
  dictation::road::install(app);
  // The permission rows ask whether the modifier watcher runs (and may restart it).
  {
    auto& wiring = overlay::state(app).permission_hooks();
    auto hooks = wiring.get();
    hooks.modifier_tap_healthy = [target] { return dictation::state(*target).hotkeys.watcher.modifier_tap_healthy(*target); };
    wiring.set(std::move(hooks));
  }
  // While the pill takes clicks, Escape (in any application) runs the panic reset.
  overlay::state(app).regions().set_escape_monitor([](host::App& a, bool install) {
    auto& escape = dictation::state(a).escape;
    if (install) {
      escape.install(a, [](host::App& b) { dictation::execute_overlay_panic_reset(b); });
    } else {
      escape.remove();
    }
  });

  const auto chrome = load_saved_window_chrome(app);
  apply_native_window_chrome(app, chrome.chrome_theme, chrome.transparency);

  if (auto st = app.add_extension(host::global_shortcut_extension(dictation::handle_global_shortcut)); !st) return st;
  register_hotkeys(app);
  listen_to_modifier_hotkeys(app);

  login_item::sync(app, host::stored_bool("launchAtLogin", false));

  // Ends at the exit (the overlay's run event) or with the overlay's state.
  return overlay::state(app).start_fullscreen_watcher(app);
}

}  // namespace shell
