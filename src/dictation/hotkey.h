// The three hotkey roles and how their hotkey strings are put into effect.
//
//   dictation::configure_hotkey(app, "Option+Space", "Startup");                  // true when installed
//   dictation::configure_role_hotkey(app, HotkeyKind::Command, "Option+Shift+Space", "Startup");
//   dictation::unregister_current_hotkey(app);                                    // before a new dictation hotkey
//
// A hotkey string is "+"-joined tokens: modifiers (Command, Option, Shift,
// Control, each optionally with a side such as OptionLeft or RightCommand; Fn;
// CapsLock) and at most one key ("Space", "K", "F5"); see hotkey_parse.h. Three
// modes:
//   standard: a key and no sides, registered as a global shortcut;
//   hybrid: a key and a side ("OptionLeft+Space"): the side-free shortcut is
//     registered and a press counts only while the modifier watcher sees the
//     named sides held (a release only after a press that counted);
//   modifier tap: no key ("OptionRight", "Fn"): bound in the modifier watcher
//     (modifier_watcher.h), whose pressed/released events start and end sessions.
// No role may take a hotkey another role holds, the dictation role included.
//
// Log lines go to standard output as "[ts] [<source label>] message" (the
// label is the caller's: "Startup", "StartupFallback", "Settings",
// "SettingsFallback"). Any thread; each role's mode lives in its own
// mutex-guarded slot of the application's HotkeySlots (DictationState). Registration needs the global-shortcut extension
// (host::global_shortcuts_of); without it every registration fails.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/hotkey_parse.h"
#include "dictation/modifier_watcher.h"
#include "platform/global_shortcuts.h"

namespace host {
class App;
}

namespace dictation {

// Puts the dictation hotkey into effect; true when it now is. Does not undo
// the previous one (unregister_current_hotkey does); refuses a hotkey the
// Command or Translate role holds. A failure leaves the role's slot as it was.
bool configure_hotkey(host::App& app, const std::string& text, std::string_view source);
// Command or Translate: first takes out the role's current hotkey, then puts
// `text` into effect; refuses a hotkey another role holds. After false the
// role has no hotkey until the next successful call.
bool configure_role_hotkey(host::App& app, HotkeyKind role, const std::string& text, std::string_view source);
// Takes out the dictation hotkey's registration and its watcher binding; the
// slot keeps its value until configure_hotkey replaces it. Errors are ignored.
void unregister_current_hotkey(host::App& app);
// The global-shortcut extension's handler (main thread): finds the role that
// holds the shortcut (Translate, then Command, then Dictation) and hands the
// press or release to the session.
void handle_global_shortcut(host::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state);

// A press, release or toggle of a role that a desktop shortcut ran the
// program's hotkey command for ("sorvane --hotkey dictation press"; the
// running program hears it through its single-instance channel). Any
// thread; the session runs on the main thread. A press while the role is
// held (a desktop that repeats a held binding) and a release of a role not
// held are ignored; "toggle" presses when no session records and releases
// when one does (desktops whose shortcuts run only on the press).
// False for a role or action it does not know.
bool handle_hotkey_command(host::App& app, std::string_view role, std::string_view action);

// Tells every window the roles' statuses ("hotkey-status-changed", the
// payload hotkey_status_json gives); after a hotkey was put into effect or
// failed, with its fallback.
void announce_hotkey_status(host::App& app);

// ---- what happened, for the Settings page and tests ----

struct HotkeyAttempt {
  HotkeyKind role = HotkeyKind::Dictation;
  std::string text;    // as the caller passed it
  std::string source;  // the caller's label
  bool installed = false;
  bool operator==(const HotkeyAttempt&) const = default;
};

// Whether a role's hotkey works, for the pages. `hotkey` is the one last asked
// for (the setting, or the default at a first start); a source label ending in
// "Fallback" marks the role's default tried after the asked-for one failed,
// which changes only `in_effect`.
struct HotkeyStatus {
  HotkeyKind role = HotkeyKind::Dictation;
  std::string hotkey;
  bool active = false;                   // registered (or bound in the modifier watcher) now
  std::optional<std::string> reason;     // why not, when not: "taken by Openbox (ShowMenu)"
  std::optional<std::string> in_effect;  // what works for the role now: `hotkey`, the default, or nothing
  // How the desktop hands the role's hotkey to the program, and the keys the
  // desktop chose where it chooses them (the portal).
  platform::ShortcutWay way = {};
  std::optional<std::string> trigger = std::nullopt;
  bool operator==(const HotkeyStatus&) const = default;
};

// The statuses with how this desktop hands the hotkeys over (its way, the
// portal's chosen keys).
std::vector<HotkeyStatus> hotkey_statuses(host::App& app);

// The three statuses as the pages read them, in role order (dictation,
// command, translate): [{"role", "hotkey", "active", "reason", "inEffect"}].
nlohmann::ordered_json hotkey_status_json(const std::vector<HotkeyStatus>& statuses);

// How one role's hotkey is in effect.
struct HotkeyMode {
  enum class Kind { Standard, Hybrid, ModifierTap } kind = Kind::Standard;
  std::string text;                              // the string as configured
  std::optional<hotkey::ParsedHotkey> parsed;    // Hybrid and ModifierTap
  std::optional<platform::Shortcut> shortcut;    // Standard and Hybrid: what is registered
  bool latched = false;                          // Hybrid: a press was accepted and awaits its release
};

// The three role slots, the modifier watcher and the recent attempts, held by
// DictationState. Each slot has its own mutex; no code holds two at once (the
// hybrid side check reads the watcher's held keys under a slot's lock; the
// watcher never takes a slot). The dictation slot is never empty:
// before the first configuration it holds the default, so that a role hotkey
// equal to it is refused from the start.
class HotkeySlots {
 public:
  HotkeySlots();

  hotkey::ModifierWatcher watcher;

  // Whether a role's hotkey command pressed it and it awaits its release.
  bool command_held(HotkeyKind role) const;
  void set_command_held(HotkeyKind role, bool held);

  // The most recent configure calls, oldest first (the last 200).
  std::vector<HotkeyAttempt> attempts() const;
  // The text now in effect for the role; nothing when the role has no hotkey.
  // Before the first configuration the dictation role holds "Option+Space".
  std::optional<std::string> active(HotkeyKind role) const;
  // Each role's status, in role order. Before the first configuration every
  // role holds its default, not active and with no reason.
  std::vector<HotkeyStatus> statuses() const;

 private:
  friend struct HotkeySlotAccess;  // hotkey.cpp

  mutable std::mutex dictation_mu_;
  HotkeyMode dictation_;
  mutable std::mutex command_mu_;
  std::optional<HotkeyMode> command_;
  mutable std::mutex translate_mu_;
  std::optional<HotkeyMode> translate_;
  mutable std::mutex held_mu_;
  bool held_[3] = {false, false, false};  // guarded by held_mu_
  mutable std::mutex attempts_mu_;  // guards attempts_ and statuses_
  std::deque<HotkeyAttempt> attempts_;
  std::vector<HotkeyStatus> statuses_;
};

}  // namespace dictation
