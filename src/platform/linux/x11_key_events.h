// Synthetic key strokes on an X11 desktop, through the XTEST extension: the
// focused window receives them as typed.
//
// The program's strokes name the keys and modifiers of its own keyboard
// model; here Command (the program's shortcut modifier) and Control become
// Control, Option becomes Alt, Shift stays Shift, and each modifier is pressed
// before the key goes down and let go after it comes up. A paste (Command+V)
// into a terminal becomes Control+Shift+V, the terminals' own paste chord.
//
//   auto keys = platform::x11_key_events(connection, &why_not);   // nothing without XTEST
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/key_events.h"
#include "platform/linux/x11_display.h"

namespace platform {

std::shared_ptr<KeyEvents> x11_key_events(std::shared_ptr<x11::Connection> connection, std::string* why_not = nullptr);

// Whether a window class (WM_CLASS, any case) is a terminal emulator's.
bool is_terminal_class(std::string_view window_class);

}  // namespace platform
