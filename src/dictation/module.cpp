#include "dictation/module.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "dictation/codes.h"
#include "dictation/commands.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey.h"
#include "dictation/hotkey_parse.h"
#include "dictation/on_device.h"
#include "dictation/road.h"
#include "host/extensions.h"
#include "host/settings.h"
#include "overlay/placement.h"

namespace dictation {
namespace {

void say(const std::string& message) { common::log_out("Settings", message); }

std::string enabled(bool on) { return on ? "ENABLED" : "DISABLED"; }

void apply_role_hotkey(host::App& app, HotkeyKind role, const std::string& value, const std::string& updated_line,
                       const std::string& key, std::string_view fallback) {
  say(updated_line + hotkey::desktop_names(value));
  if (!configure_role_hotkey(app, role, value, "Settings")) {
    say(key + " update failed; falling back to " + hotkey::desktop_names(fallback));
    configure_role_hotkey(app, role, std::string(fallback), "SettingsFallback");
  }
}

// The hotkeys and the session's own keys.
void on_setting_changed(host::App& app, const std::string& key, const nlohmann::json& value) {
  if (key == "hotkey" && value.is_string()) {
    const auto text = value.get<std::string>();
    say("Hotkey updated to " + hotkey::desktop_names(text));
    unregister_current_hotkey(app);
    if (!configure_hotkey(app, text, "Settings")) {
      say("Hotkey update failed; falling back to " + hotkey::desktop_names(DEFAULT_DICTATION_HOTKEY));
      configure_hotkey(app, std::string(DEFAULT_DICTATION_HOTKEY), "SettingsFallback");
    }
    announce_hotkey_status(app);
  } else if (key == "commandHotkey" && value.is_string()) {
    apply_role_hotkey(app, HotkeyKind::Command, value.get<std::string>(), "Command hotkey updated to ", key,
                      DEFAULT_COMMAND_HOTKEY);
    announce_hotkey_status(app);
  } else if (key == "translateHotkey" && value.is_string()) {
    apply_role_hotkey(app, HotkeyKind::Translate, value.get<std::string>(), "Translate hotkey updated to ", key,
                      DEFAULT_TRANSLATE_HOTKEY);
    announce_hotkey_status(app);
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

void manage(host::Builder& builder) {
  builder.manage(std::make_shared<DictationState>(builder.desktop()->clock_handle()));
}

// The dictation hotkey as stored, even when empty or blank (the registration
// refuses it and the default takes over, with the attempt logged); the
// default only when nothing, or no string, is stored.
std::string stored_dictation_hotkey() {
  auto stored = host::stored_setting("hotkey");
  if (stored && stored->is_string()) return stored->get<std::string>();
  return std::string(DEFAULT_DICTATION_HOTKEY);
}

void register_hotkeys(host::App& app) {
  const std::string dictation_text = stored_dictation_hotkey();
  const std::string command_text = host::stored_string("commandHotkey", DEFAULT_COMMAND_HOTKEY);
  const std::string translate_text = host::stored_string("translateHotkey", DEFAULT_TRANSLATE_HOTKEY);
  // The fallback is tried even when the first attempt was the default itself
  // (its failure is then not said twice); when it fails too, the role stays
  // without a hotkey until the setting changes.
  if (!configure_hotkey(app, dictation_text, "Startup")) {
    configure_hotkey(app, std::string(DEFAULT_DICTATION_HOTKEY), "StartupFallback");
  }
  if (!configure_role_hotkey(app, HotkeyKind::Command, command_text, "Startup")) {
    configure_role_hotkey(app, HotkeyKind::Command, std::string(DEFAULT_COMMAND_HOTKEY), "StartupFallback");
  }
  if (!configure_role_hotkey(app, HotkeyKind::Translate, translate_text, "Startup")) {
    configure_role_hotkey(app, HotkeyKind::Translate, std::string(DEFAULT_TRANSLATE_HOTKEY), "StartupFallback");
  }
  announce_hotkey_status(app);
}

// The modifier-only hotkeys arrive as events from the modifier watcher's
// thread; the listeners run there and ignore the payload.
void listen_to_modifier_hotkeys(host::App& app) {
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
    app.listen(r.pressed, [target, role](const nlohmann::json&) { handle_hotkey_pressed(*target, role); });
    app.listen(r.released, [target](const nlohmann::json&) { handle_hotkey_released(*target); });
  }
}

// Whether a hotkey needs the modifier watcher: no key, or a modifier that
// names a side. Unparsable text needs nothing.
bool hotkey_needs_tap(const std::string& text) {
  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return false;
  if (parsed->modifier_only() && !parsed->modifiers.empty()) return true;
  for (const auto& m : parsed->modifiers) {
    if (m.side) return true;
  }
  return false;
}

// The wake observer, the road of presses and releases, the overlay's view of
// the hotkeys and its Escape monitor, then the hotkeys themselves.
common::Status setup(host::App& app) {
  if (auto sound = host::stored_setting("soundEffects"); sound && sound->is_boolean()) {
    state(app).session.set_sound_effects(sound->get<bool>());
  }
  state(app).wake.install(app, handle_system_wake);
  // Presses start sessions that capture, and releases finish them.
  road::install(app);
  on_device::connect(app);
  host::App* target = &app;
  {
    // The permission rows ask which hotkeys need the modifier watcher and
    // whether it runs (which may restart it).
    auto& wiring = overlay::state(app).permission_hooks();
    auto hooks = wiring.get();
    hooks.hotkey_needs_tap = hotkey_needs_tap;
    hooks.modifier_tap_healthy = [target] { return state(*target).hotkeys.watcher.modifier_tap_healthy(*target); };
    wiring.set(std::move(hooks));
  }
  // While the pill takes clicks, Escape (in any application) runs the panic reset.
  overlay::state(app).regions().set_escape_monitor([](host::App& a, bool install) {
    auto& escape = state(a).escape;
    if (install) {
      escape.install(a, [](host::App& b) { execute_overlay_panic_reset(b); });
    } else {
      escape.remove();
    }
  });
  if (auto st = app.add_extension(host::global_shortcut_extension(handle_global_shortcut)); !st) return st;
  register_hotkeys(app);
  listen_to_modifier_hotkeys(app);
  return common::ok_status();
}

// A dictation capturing holds a relaunch or an update back.
bool busy(host::App& app) {
  auto d = app.state<DictationState>();
  return d && d->session.is_recording_active();
}

std::vector<ipc::Event> events() {
  using namespace ipc;
  const Type session = t::record({{"session_id", t::unsigned_integer()}});
  std::vector<Event> out = {
      {"start-recording", t::record({{"command", t::boolean()},
                                     {"follow_up", t::boolean()},
                                     {"session_id", t::unsigned_integer()},
                                     {"translate_to", t::nullable(t::text())}})},
      {"stream-ready", session},
      {"stream-reset", session},
      {"asr-transcript", t::record({{"session_id", t::unsigned_integer()},
                                    {"utterance_id", t::unsigned_integer()},
                                    {"text", t::text()},
                                    {"is_final", t::boolean()}})},
      {"stop-and-process", session},
      {"dictation-pasted", session},
      // Where no keys can be typed: the text is on the clipboard, `keys` paste it.
      {"dictation-copied", t::record({{"session_id", t::unsigned_integer()}, {"keys", t::text()}})},
      {"paste-complete", session},
      {"command-mode-working",
       t::record({{"active", t::boolean()}, {"message", t::optional(t::text())}, {"question", t::optional(t::text())}})},
      {"command-mode-answer",
       t::record({{"allow_follow_up", t::boolean()},
                  {"cards", t::list(t::json())},
                  {"citations", t::list(t::record({{"title", t::nullable(t::text())}, {"url", t::text()}}))},
                  {"source_url", t::nullable(t::text())},
                  {"text", t::text()}})},
      {"command-mode-pasted", t::record({{"app", t::text()}, {"text", t::text()}})},
      {"speech-recovery",
       t::record({{"sessionId", t::unsigned_integer()}, {"message", t::text()}, {"action", t::text()}})},
      {"audio-device-warning", t::record({{"sessionId", t::unsigned_integer()}, {"message", t::text()}})},
      {"audio-visualizer-frame", t::record({{"sessionId", t::unsigned_integer()},
                                            {"level", t::number()},
                                            {"rms", t::number()},
                                            {"bands", t::list(t::number())},
                                            {"centroid", t::number()},
                                            {"transient", t::number()}})},
      {"usage-session-complete", t::record({{"session_id", t::unsigned_integer()},
                                            {"ts", t::unsigned_integer()},
                                            {"words", t::unsigned_integer()},
                                            {"duration_ms", t::unsigned_integer()},
                                            {"app_name", t::text()},
                                            {"schema_version", t::unsigned_integer()}})},
      {"overlay-panic-reset", t::record({{"epoch", t::unsigned_integer()}})},
      {"system-did-wake", t::record({{"source", t::text()}})},
      {"dev-log", t::text()},
      {"hotkey-status-changed", commands::hotkey_status_type()},
  };
  // The modifier watcher's presses and releases of each role (no payload).
  for (const char* prefix : {"", "command-", "translate-"}) {
    out.push_back({std::string(prefix) + "modifier-hotkey-pressed", t::null()});
    out.push_back({std::string(prefix) + "modifier-hotkey-released", t::null()});
  }
  return out;
}

// The settings whose effect lives in the dictation road.
std::vector<std::string> settings() {
  return {"hotkey",          "commandHotkey",      "translateHotkey",
          "soundEffects",    "muteMusic",          "autoFormatting",
          "spokenCommands",  "dictationPromotesWithSelection", "language",
          "inputDevice",     "measurementSystem",  "dictationCleanupModel",
          "elevenLabsNoVerbatim", "asrFinalizeTimeoutMs", "finalCleanupTimeoutMs",
          "translationTargetLanguage", "spokenSnippets", "personalDictionary"};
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
    // A realtime session still waiting for its final words has nobody left to take them.
    state(app).realtime.stop_all();
    state(app).finishing.join_all();
  }
}

// Words another account dictated are not offered for copying once the
// account changed (a sign-in, a sign-out).
void on_account_changed(host::App& app, const ipc::AccountChange&) { state(app).recovery.clear(); }

}  // namespace

ipc::Module module() {
  return {.name = "dictation",
          .manage = manage,
          .setup = setup,
          .commands = commands::rows,
          .setting_changed = on_setting_changed,
          .run_event = on_run_event,
          .account_changed = on_account_changed,
          .busy = busy,
          .codes = codes::all(),
          .events = events(),
          .settings = settings()};
}

}  // namespace dictation
