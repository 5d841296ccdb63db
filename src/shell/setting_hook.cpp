#include "shell/setting_hook.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "dictation/hotkey.h"
#include "dictation/music_player.h"
#include "dictation/session.h"
#include "host/app.h"
#include "overlay/placement.h"
#include "shell/chrome.h"
#include "shell/login_item.h"
#include "shell/settings.h"

namespace shell {
namespace {

void say(const std::string& message) { common::log_out("Settings", message); }

std::string enabled(bool on) { return on ? "ENABLED" : "DISABLED"; }

void apply_role_hotkey(host::App& app, dictation::HotkeyKind role, const std::string& value,
                       const std::string& updated_line, const std::string& key, std::string_view fallback) {
  say(updated_line + value);
  if (!dictation::configure_role_hotkey(app, role, value, "Settings")) {
    say(key + " update failed; falling back to " + std::string(fallback));
    dictation::configure_role_hotkey(app, role, std::string(fallback), "SettingsFallback");
  }
}

}  // namespace

void handle_setting_changed(host::App& app, const nlohmann::json& payload) {
  auto change = parse_setting_changed(payload);
  if (!change) return;
  const std::string& key = change->key;
  const nlohmann::json& value = change->value;

  if (key == "hotkey" && value.is_string()) {
    const auto text = value.get<std::string>();
    say("Hotkey updated to " + text);
    dictation::unregister_current_hotkey(app);
    if (!dictation::configure_hotkey(app, text, "Settings")) {
      say("Hotkey update failed; falling back to " + std::string(dictation::DEFAULT_DICTATION_HOTKEY));
      dictation::configure_hotkey(app, std::string(dictation::DEFAULT_DICTATION_HOTKEY), "SettingsFallback");
    }
  } else if (key == "commandHotkey" && value.is_string()) {
    apply_role_hotkey(app, dictation::HotkeyKind::Command, value.get<std::string>(), "Command hotkey updated to ",
                      key, dictation::DEFAULT_COMMAND_HOTKEY);
  } else if (key == "translateHotkey" && value.is_string()) {
    apply_role_hotkey(app, dictation::HotkeyKind::Translate, value.get<std::string>(),
                      "Translate hotkey updated to ", key, dictation::DEFAULT_TRANSLATE_HOTKEY);
  } else if (key == "language" && value.is_string()) {
    say("Language set to " + value.get<std::string>());
  } else if (key == "inputDevice" && value.is_null()) {
    say("Input device reset to system default");
  } else if (key == "inputDevice" && value.is_string()) {
    say("Input device set to " + value.get<std::string>());
  } else if (key == "muteMusic" && value.is_boolean()) {
    say("Mute music while dictating " + enabled(value.get<bool>()));
    if (!value.get<bool>()) dictation::clear_mute_music_pause_state_and_resume();
  } else if (key == "showInDock" && value.is_boolean()) {
    sync_macos_activation_policy(app, value.get<bool>());
    say(std::string("Dock visibility -> ") + (value.get<bool>() ? "shown" : "hidden"));
  } else if (key == "soundEffects" && value.is_boolean()) {
    dictation::set_sound_effects(value.get<bool>());
    say("Dictation sound effects " + enabled(value.get<bool>()));
  } else if (key == "launchAtLogin" && value.is_boolean()) {
    login_item::set(app, value.get<bool>());
    say(std::string("Launch at login -> ") + (value.get<bool>() ? "true" : "false"));
  } else if (key == "spokenCommands" && value.is_boolean()) {
    say("Spoken Commands " + enabled(value.get<bool>()));
  } else if (key == "devVisualizerPosition") {
    overlay::apply_visualizer_position(value);
    overlay::update_pill_position(app);
  } else if (key == "dictationPromotesWithSelection" && value.is_boolean()) {
    say("Dictation promotes with selection " + enabled(value.get<bool>()));
  }
}

}  // namespace shell
