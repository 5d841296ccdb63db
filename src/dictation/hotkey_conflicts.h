// Who else uses a hotkey: an enabled macOS keyboard shortcut, a fixed macOS
// shortcut, or a known shortcut of an installed application; on a Linux
// desktop, the desktop's own bindings and whoever holds the keys at the
// display. Read through the desktop's shortcut sources
// (platform/system_shortcuts.h); pure otherwise.
//
//   auto combo = dictation::hotkey_conflicts::combo_from_hotkey("Option+KeyD");  // Option with "d"
//   auto owners = dictation::hotkey_conflicts::detect(app.desktop().system_shortcuts(),
//                                                     {"Option+Space", "Option+F5"});
//   // owners[0]: {"ChatGPT", none} when ChatGPT is installed; owners[1]: nothing (no comparable form)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_shortcuts.h"

namespace dictation::hotkey_conflicts {

// Modifier bits of the macOS event flags.
inline constexpr std::uint32_t COMMAND = 0x100000;
inline constexpr std::uint32_t OPTION = 0x80000;
inline constexpr std::uint32_t SHIFT = 0x20000;
inline constexpr std::uint32_t CONTROL = 0x40000;

// The comparable form of a key combination: the key is a space, a digit or a
// lower-case letter.
struct Combo {
  std::uint32_t modifiers = 0;
  char key = ' ';
  bool operator==(const Combo&) const = default;
};

struct ShortcutOwner {
  std::string owner;
  // Present when the keys do something only inside that application.
  std::optional<std::string> in_app_action;
  bool operator==(const ShortcutOwner&) const = default;
};

struct OwnerEntry {
  ShortcutOwner owner;
  Combo combo;
};

// Nothing for a text that does not parse, has no key, holds Fn or CapsLock,
// or whose key is not a space, a digit or a letter ("Option+F5").
std::optional<Combo> combo_from_hotkey(std::string_view text);

// The major number of a product version text ("15.3" -> 15); 0 when it
// cannot be read.
unsigned major_version(std::string_view product_version);

// The owners in the order they are looked up: macOS keyboard shortcuts (the
// defaults of the input-source, Spotlight and Finder search shortcuts the
// preferences do not mention, then the enabled entries by id as text),
// "Emoji & Symbols", "Visual Intelligence" from macOS 27, then the installed
// applications of the known table. Empty when the sources are not known.
std::vector<OwnerEntry> owner_list(const platform::SystemShortcuts& sources);

// The keys a hotkey text presses, sides left out ("OptionRight+Space" ->
// Option+Space); nothing for a modifier-only hotkey, Fn or Caps Lock.
std::optional<platform::Shortcut> keys_of(std::string_view text);

// One answer per text, in order: the first owner with an equal combination;
// else the first of the desktop's own bindings with the same keys; else who
// holds the keys so that the program cannot have them.
std::vector<std::optional<ShortcutOwner>> detect(const platform::SystemShortcuts& sources,
                                                 const std::vector<std::string>& texts);

}  // namespace dictation::hotkey_conflicts
