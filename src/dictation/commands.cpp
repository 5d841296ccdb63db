#include "dictation/commands.h"
#include "common/log.h"
#include "dictation/hotkey.h"
#include "dictation/hotkey_parse.h"
#include "dictation/dictation_timing.h"

#include "dictation/audio_capture.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey_conflicts.h"
#include "dictation/session.h"
#include "dictation/speech_recovery.h"
#include "host/app.h"

namespace dictation::commands {

ipc::Type conversation_turn_type() {
  using namespace ipc;
  return t::record({{"role", t::one_of({"user", "assistant"})}, {"text", t::text()}});
}

ipc::Answer arm_follow_up(const ipc::Call& call) {
  std::vector<ConversationTurn> turns;
  for (const auto& turn : call.value("turns")) {
    turns.push_back({turn["role"].get<std::string>(), turn["text"].get<std::string>()});
  }
  state(call.app()).follow_up.arm(std::move(turns));
  return nlohmann::json(nullptr);
}

ipc::Type hotkey_status_type() {
  using namespace ipc;
  return t::list(t::record({{"role", t::one_of({"dictation", "command", "translate"})},
                            {"hotkey", t::text()},
                            {"active", t::boolean()},
                            {"reason", t::nullable(t::text())},
                            {"inEffect", t::nullable(t::text())},
                            {"way", t::one_of({"grab", "portal", "command"})},
                            {"desktop", t::text()},
                            {"trigger", t::nullable(t::text())}}));
}

// What the program has really registered for each role, and why not where not.
ipc::OrderedAnswer hotkey_status(const ipc::Call& call) {
  return hotkey_status_json(hotkey_statuses(call.app()));
}

ipc::Answer handle_focused_window_hotkey(const ipc::Call&) { return nlohmann::json(nullptr); }

namespace {

// Each role's hotkey in effect as a desktop shortcut running the hotkey
// command; hotkeys with no key (modifier-only) can't be one.
std::vector<platform::CommandBinding> command_bindings(host::App& app) {
  std::vector<platform::CommandBinding> out;
  auto& shortcuts = app.desktop().global_shortcuts();
  for (const auto& status : hotkey_statuses(app)) {
    if (!status.in_effect) continue;
    auto parsed = hotkey::parse_hotkey(*status.in_effect);
    auto generic = parsed ? hotkey::generic_shortcut_text(*parsed) : std::nullopt;
    if (!generic) continue;
    auto shortcut = shortcuts.parse(*generic);
    if (!shortcut) continue;
    const char* role = status.role == HotkeyKind::Dictation ? "dictation"
                       : status.role == HotkeyKind::Command ? "command"
                                                            : "translate";
    const char* name = status.role == HotkeyKind::Dictation ? "Sorvane: dictate"
                       : status.role == HotkeyKind::Command ? "Sorvane: ask the Assistant"
                                                            : "Sorvane: translate";
    out.push_back({role, name, *shortcut});
  }
  return out;
}

}  // namespace

// What the person adds to the desktop's own shortcuts where it runs the
// hotkey command: the configuration lines to copy (sway, Hyprland), and
// whether Sorvane can add them itself (GNOME).
ipc::OrderedAnswer hotkey_desktop_setup(const ipc::Call& call) {
  auto& shortcuts = call.app().desktop().global_shortcuts();
  const auto way = shortcuts.way();
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  if (way.route == platform::ShortcutRoute::DesktopCommand) {
    for (auto& line : shortcuts.command_binding_lines(command_bindings(call.app()))) lines.push_back(line);
  }
  return nlohmann::ordered_json{
      {"lines", lines},
      {"canAdd", way.route == platform::ShortcutRoute::DesktopCommand && way.desktop == "gnome"}};
}

// Adds the roles' shortcuts to the desktop's own (GNOME's custom shortcuts).
ipc::Answer hotkey_desktop_add(const ipc::Call& call) {
  auto added = call.app().desktop().global_shortcuts().add_command_bindings(command_bindings(call.app()));
  if (!added) return added.take_error();
  common::log_out("Hotkey", "added Sorvane's shortcuts to the desktop's own");
  return nlohmann::json(nullptr);
}

ipc::Answer copy_speech_recovery(const ipc::Call& call) {
  auto copied = dictation::copy_speech_recovery(call.app(), call.value("sessionId").get<uint64_t>());
  if (!copied) return copied.take_error();
  return nlohmann::json(nullptr);
}
// Reads the system's shortcut sources afresh on every call, once for all the
// texts; on the main thread, as the command table has it (the sources answer
// at once: a few file checks).
ipc::Answer detect_hotkey_conflicts(const ipc::Call& call) {
  std::vector<std::string> texts;
  for (const auto& text : call.value("hotkeys")) texts.push_back(text.get<std::string>());
  nlohmann::json answers = nlohmann::json::array();
  for (const auto& owner : hotkey_conflicts::detect(call.app().desktop().system_shortcuts(), texts)) {
    if (!owner) {
      answers.push_back(nullptr);
      continue;
    }
    answers.push_back({{"owner", owner->owner},
                       {"inAppAction", owner->in_app_action ? nlohmann::json(*owner->in_app_action) : nlohmann::json(nullptr)}});
  }
  return answers;
}
// The sound server is asked on every call (a runtime worker; at most a few
// seconds when it does not answer).
ipc::OrderedAnswer list_input_devices(const ipc::Call& call) {
  return capture::list_input_devices(call.app().desktop().audio());
}

ipc::Answer clear_follow_up(const ipc::Call& call) {
  state(call.app()).follow_up.clear();
  return nlohmann::json(nullptr);
}

ipc::Answer panic_reset_overlay(const ipc::Call& call) {
  execute_overlay_panic_reset(call.app());
  return nlohmann::json(nullptr);
}

ipc::Answer record_dictation_mark(const ipc::Call& call) {
  auto& timing = state(call.app()).timing;
  timing.mark_dynamic(timing.current_session(), call.text("name"));
  return nlohmann::json(nullptr);
}

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const auto [app, state, window, request, id] = RowParams{};
  // Who else uses a hotkey: an application or a system shortcut.
  const Type shortcut_owner = t::record({{"owner", t::text()}, {"inAppAction", t::optional(t::text())}});
  return {
      {"arm_follow_up", Run::Sync, {arg("turns", t::list(conversation_turn_type()))},
       arm_follow_up, t::null(), {"visualizer"}},
      {"clear_follow_up", Run::Sync, {}, clear_follow_up, t::null(), {"visualizer"}},
      {"copy_speech_recovery", Run::Sync, {arg("sessionId", t::unsigned_integer())},
       copy_speech_recovery, t::null(), {"visualizer"}},
      {"detect_hotkey_conflicts", Run::Sync, {arg("hotkeys", t::list(t::text()))},
       detect_hotkey_conflicts, t::list(t::nullable(shortcut_owner))},
      {"handle_focused_window_hotkey", Run::Sync,
       {app, arg("role", t::text()), arg("pressed", t::boolean()), window},
       handle_focused_window_hotkey, t::null()},
      {"hotkey_status", Run::Sync, {}, hotkey_status, hotkey_status_type(), {"visualizer"}},
      {"hotkey_desktop_setup", Run::Sync, {}, hotkey_desktop_setup,
       t::record({{"lines", t::list(t::text())}, {"canAdd", t::boolean()}})},
      {"hotkey_desktop_add", Run::Async, {}, hotkey_desktop_add, t::null()},
      {"list_input_devices", Run::Async, {}, list_input_devices, t::record({{"defaultDevice", t::nullable(t::text())}, {"devices", t::list(t::text())}}), {"tray-popover"}},
      {"panic_reset_overlay", Run::Sync, {app}, panic_reset_overlay, t::null(), {"visualizer"}},
      {"record_dictation_mark", Run::Sync, {arg("name", t::text())}, record_dictation_mark, t::null(), {"visualizer"}},
  };
}

}  // namespace dictation::commands
