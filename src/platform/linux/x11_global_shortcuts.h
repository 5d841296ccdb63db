// System-wide shortcuts on an X11 desktop: passive key grabs on the root
// window. A combination another client grabbed first is refused
// ("shortcut_taken"), as the display answers; a key the keyboard layout
// cannot type is "invalid_shortcut". The lock modifiers (Caps Lock,
// Num Lock) play no part: each combination is grabbed with and without them.
// Command is the Super key, Option is Alt.
//
//   auto gs = platform::x11_global_shortcuts(&why_not);   // nothing without a display
//
// One thread with its own connection receives the keys; handlers run on it.
// A held key's auto-repeat is not a new press: Pressed once, Released once.
// The thread stops, and every grab goes, when the object goes.
#pragma once

#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace platform {

std::shared_ptr<GlobalShortcuts> x11_global_shortcuts(std::string* why_not = nullptr);

// The X keysym of a canonical key name of Shortcut::key; 0 when it has none.
uint32_t keysym_for_key(std::string_view key);

}  // namespace platform
