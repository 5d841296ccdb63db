// A shortcut in the names the desktop's keys carry, for messages people read:
// Command is the Super key, Option is Alt, Control is Ctrl.
//
//   platform::desktop_text(shortcut);   // "Ctrl+Alt+Shift+Super+K", modifiers in that fixed order
//
// Pure; any thread.
#pragma once

#include <string>

#include "platform/global_shortcuts.h"

namespace platform {

std::string desktop_text(const Shortcut& shortcut);

}  // namespace platform
