#include "dictation/module.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "dictation/commands.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"

namespace dictation {
namespace {

void say(const std::string& message) { common::log_out("Settings", message); }

std::string enabled(bool on) { return on ? "ENABLED" : "DISABLED"; }

void apply_role_hotkey(host::App& app, HotkeyKind role, const std::string& value, const std::string& updated_line,
                       const std::string& key, std::string_view fallback) {
  say(updated_line + value);
  if (!configure_role_hotkey(app, role, value, "Settings")) {
    say(key + " update failed; falling back to " + std::string(fallback));
    configure_role_hotkey(app, role, std::string(fallback), "SettingsFallback");
  }
}

// The hotkeys and the session's own keys.
void on_setting_changed(host::App& app, const std::string& key, const nlohmann::json& value) {
  if (key == "hotkey" && value.is_string()) {
    const auto text = value.get<std::string>();
    say("Hotkey updated to " + text);
    unregister_current_hotkey(app);
    if (!configure_hotkey(app, text, "Settings")) {
      say("Hotkey update failed; falling back to " + std::string(DEFAULT_DICTATION_HOTKEY));
      configure_hotkey(app, std::string(DEFAULT_DICTATION_HOTKEY), "SettingsFallback");
    }
  } else if (key == "commandHotkey" && value.is_string()) {
    apply_role_hotkey(app, HotkeyKind::Command, value.get<std::string>(), "Command hotkey updated to ", key,
                      DEFAULT_COMMAND_HOTKEY);
  } else if (key == "translateHotkey" && value.is_string()) {
    apply_role_hotkey(app, HotkeyKind::Translate, value.get<std::string>(), "Translate hotkey updated to ", key,
                      DEFAULT_TRANSLATE_HOTKEY);
  } else if (key == "language" && value.is_string()) {
    say("Language set to " + value.get<std::string>());
  } else if (key == "inputDevice" && value.is_null()) {
    say("Input device reset to system default");
  } else if (key == "inputDevice" && value.is_string()) {
    say("Input device set to " + value.get<std::string>());
  } else if (key == "muteMusic" && value.is_boolean()) {
    say("Mute music while dictating " + enabled(value.get<bool>()));
    if (!value.get<bool>()) state(app).music.clear_and_resume(app.desktop_handle());
  } else if (key == "soundEffects" && value.is_boolean()) {
    state(app).session.set_sound_effects(value.get<bool>());
    say("Dictation sound effects " + enabled(value.get<bool>()));
  } else if (key == "spokenCommands" && value.is_boolean()) {
    say("Spoken Commands " + enabled(value.get<bool>()));
  } else if (key == "dictationPromotesWithSelection" && value.is_boolean()) {
    say("Dictation promotes with selection " + enabled(value.get<bool>()));
  }
}

// At the exit the wake observer comes off and the modifier watcher stops: no
// wake or key reaches an application that is going.
void on_run_event(host::App& app, const host::RunEvent& event) {
  if (event.kind == host::RunEventKind::Exit) {
    state(app).wake.stop();
    state(app).hotkeys.watcher.shutdown();
    // A session still capturing lets go of its queue, so every thread of
    // the road can end.
    state(app).session.release(std::nullopt, 0);
    state(app).finishing.join_all();
  }
}

// Words another account dictated are not offered for copying once the
// account changed (a sign-in, a sign-out).
void on_account_changed(host::App& app, const ipc::AccountChange&) { state(app).recovery.clear(); }

}  // namespace

ipc::Module module() {
  return {.name = "dictation",
          .commands = commands::rows,
          .setting_changed = on_setting_changed,
          .run_event = on_run_event,
          .account_changed = on_account_changed};
}

}  // namespace dictation
