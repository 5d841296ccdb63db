// Hotkey strings: the three roles, the grammar of "+"-joined hotkey strings
// and their parsed form, and the side-free shortcut text handed to the
// global-shortcut facility. Pure; any thread.
//
//   auto parsed = dictation::hotkey::parse_hotkey("OptionLeft+Space");   // nothing when not a hotkey
//   parsed->side_specific();                                              // true
//   dictation::hotkey::generic_shortcut_text(*parsed);                    // "Option+Space"
//
// A hotkey string is "+"-joined tokens: modifiers (Command, Option, Shift,
// Control, each optionally with a side such as OptionLeft or RightCommand; Fn;
// CapsLock), case-sensitive, and at most one key ("Space", "K", "F5").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A hotkey string in the names the desktop's keys carry, for lines people
// read: Command is Super, Option is Alt, Control is Ctrl, a side goes in
// front ("OptionRight+Space" -> "Right Alt+Space", "CapsLock" -> "Caps
// Lock"), in the order written. Text that is not a hotkey stays as it is.
std::string desktop_names(std::string_view text);

// Diagnostic renderings for log lines: "Option", "Left",
// "ModifierRequirement { kind: Option, side: Some(Left) }" and
// "ParsedHotkey { modifiers: [...], key: Some(\"Space\") }" (key: None).
std::string_view to_string(ModifierKind kind);
std::string_view to_string(ModifierSide side);
std::string render(const ModifierRequirement& requirement);
std::string render(const ParsedHotkey& parsed);

}  // namespace hotkey

}  // namespace dictation
