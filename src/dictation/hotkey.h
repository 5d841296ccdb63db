// The three hotkey roles and how their hotkey strings are put into effect.
//
//   dictation::configure_hotkey(app, "Option+Space", "Startup");                  // true when installed
//   dictation::configure_role_hotkey(app, HotkeyKind::Command, "Option+Shift+Space", "Startup");
//   dictation::unregister_current_hotkey(app);                                    // before a new dictation hotkey
//
// A hotkey string is "+"-joined tokens: modifiers (Command, Option, Shift,
// Control, each optionally with a side such as OptionLeft or RightCommand; Fn;
// CapsLock) and at most one key ("Space", "K", "F5"). A hotkey with a key and
// no sides is registered as a global shortcut; one whose modifiers name a side
// registers the side-free shortcut; one without a key is bound for the
// modifier watcher, which comes with the recording session: until then such a
// hotkey is accepted and recorded but never fires, and a side-specific one
// answers to either side.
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

#include "platform/global_shortcuts.h"

namespace host {
class App;
}

namespace dictation {

enum class HotkeyKind { Dictation, Command, Translate };
std::string_view to_string(HotkeyKind kind);  // "Dictation", "Command", "Translate"

inline constexpr std::string_view DEFAULT_DICTATION_HOTKEY = "Option+Space";
inline constexpr std::string_view DEFAULT_COMMAND_HOTKEY = "Option+Shift+Space";
inline constexpr std::string_view DEFAULT_TRANSLATE_HOTKEY = "Control+Shift+Space";

namespace hotkey {

enum class ModifierKind { Command, Option, Shift, Control, Fn, CapsLock };
enum class ModifierSide { Left, Right };

struct ModifierRequirement {
  ModifierKind kind = ModifierKind::Command;
  std::optional<ModifierSide> side;  // nothing: either key of the pair
  bool operator==(const ModifierRequirement&) const = default;
};

// At least one modifier or a key. Equality is by position: the same
// requirements in the same order and the same key.
struct ParsedHotkey {
  std::vector<ModifierRequirement> modifiers;  // in the order written; repeats kept
  std::optional<std::string> key;              // as written after trimming, case kept
  bool operator==(const ParsedHotkey&) const = default;

  bool modifier_only() const { return !key.has_value(); }
  bool side_specific() const;  // a key and at least one requirement with a side
};

// Splits at "+", trims white space, drops empty pieces; tokens are
// case-sensitive. Nothing when no modifier and no key remain, or when two
// pieces are keys. Pure.
std::optional<ParsedHotkey> parse_hotkey(std::string_view text);

// The side-free "Command+Option+Shift+Control" names in order of first
// appearance plus the key ("ShiftRight+CommandLeft+A" -> "Shift+Command+A");
// nothing without a key or with Fn or CapsLock. Pure.
std::optional<std::string> generic_shortcut_text(const ParsedHotkey& parsed);

}  // namespace hotkey

// Puts the dictation hotkey into effect; true when it now is. Does not undo
// the previous one (unregister_current_hotkey does). A failure leaves the
// role's slot as it was.
bool configure_hotkey(host::App& app, const std::string& text, std::string_view source);
// Command or Translate: first takes out the role's current hotkey, then puts
// `text` into effect; refuses a hotkey another role holds. After false the
// role has no hotkey until the next successful call.
bool configure_role_hotkey(host::App& app, HotkeyKind role, const std::string& text, std::string_view source);
// Takes out the dictation hotkey's registration; the slot keeps its value
// until configure_hotkey replaces it. Errors are ignored.
void unregister_current_hotkey(host::App& app);
// The global-shortcut extension's handler (main thread): finds the role that
// holds the shortcut (Translate, then Command, then Dictation) and hands the
// press or release to the session.
void handle_global_shortcut(host::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state);

// ---- what happened, for the Settings page and tests ----

struct HotkeyAttempt {
  HotkeyKind role = HotkeyKind::Dictation;
  std::string text;    // as the caller passed it
  std::string source;  // the caller's label
  bool installed = false;
  bool operator==(const HotkeyAttempt&) const = default;
};

// How one role's hotkey is in effect.
struct HotkeyMode {
  enum class Kind { Standard, Hybrid, ModifierTap } kind = Kind::Standard;
  std::string text;                              // the string as configured
  std::optional<hotkey::ParsedHotkey> parsed;    // Hybrid and ModifierTap
  std::optional<platform::Shortcut> shortcut;    // Standard and Hybrid: what is registered
  bool latched = false;                          // Hybrid: a press was accepted and awaits its release
};

// The three role slots and the recent attempts, held by DictationState. Each
// slot has its own mutex; no code holds two at once. The dictation slot is
// never empty: before the first configuration it holds the default, so that a
// role hotkey equal to it is refused from the start.
class HotkeySlots {
 public:
  HotkeySlots();

  // The most recent configure calls, oldest first (the last 200).
  std::vector<HotkeyAttempt> attempts() const;
  // The text now in effect for the role; nothing when the role has no hotkey.
  // Before the first configuration the dictation role holds "Option+Space".
  std::optional<std::string> active(HotkeyKind role) const;

 private:
  friend struct HotkeySlotAccess;  // hotkey.cpp

  mutable std::mutex dictation_mu_;
  HotkeyMode dictation_;
  mutable std::mutex command_mu_;
  std::optional<HotkeyMode> command_;
  mutable std::mutex translate_mu_;
  std::optional<HotkeyMode> translate_;
  mutable std::mutex attempts_mu_;
  std::deque<HotkeyAttempt> attempts_;
};

}  // namespace dictation
