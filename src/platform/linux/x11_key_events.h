// Synthetic key strokes on an X11 desktop, through the XTEST extension: the
// focused window receives them as typed.
//
// The program's strokes name the keys and modifiers of its own keyboard
// model; here Command (the program's shortcut modifier) and Control become
// Control, Option becomes Alt, Shift stays Shift, and each modifier is pressed
// before the key goes down and let go after it comes up. A paste or a copy
// (Command+V, Command+C) into a terminal is the chord that terminal binds by
// default, told by the window class of the window the keys reach (the one
// holding the keyboard focus, read as the key goes down): Control+Shift+V
// and Control+Shift+C for most; Shift+Insert for xterm and the rxvt family,
// which paste the PRIMARY selection (served then as a copy of the clipboard)
// and have no copy key at all (a copy fails there rather than type Control+C,
// which would interrupt the terminal's program).
//
//   auto keys = platform::x11_key_events(connection, clipboard, &why_not);   // nothing without XTEST
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_events.h"
#include "platform/linux/paste_chord.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_display.h"

namespace platform {

// `clipboard` (may be null) serves PRIMARY for the terminals that paste it.
std::shared_ptr<KeyEvents> x11_key_events(std::shared_ptr<x11::Connection> connection,
                                          std::shared_ptr<X11Clipboard> clipboard, std::string* why_not = nullptr);

// How a key of the program is typed into a window of a class
// (platform/linux/paste_chord.h, shared with the Wayland keyboards).
using X11Chord = PasteChord;
inline std::optional<X11Chord> x11_chord(uint16_t virtual_key, uint64_t flags, std::string_view window_class) {
  return paste_chord(virtual_key, flags, window_class);
}

}  // namespace platform
