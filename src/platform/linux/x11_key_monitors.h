// Key-down monitors on an X11 desktop, over XInput2 raw key events
// (platform/linux/x11_raw_keys.h): a watcher thread runs while at least one
// monitor is installed and calls the global monitors with every key press,
// told by the program's virtual key codes (Escape is KEY_ESCAPE; a key without
// a code is not reported; auto-repeats are not new presses).
//
// The program's windows are pages in the desktop's browser, which the
// display cannot tell from other applications' windows, and a raw key cannot
// be held back. So a key pressed in the program's own window reaches the
// global monitors as well, and the page gets it too: local monitors are kept
// (added, counted, removed) but never called and never swallow. Escape in
// the program's window still reaches the global monitor once, and the pages
// handle their own Escape.
//
//   auto monitors = platform::x11_key_monitors(&why_not);   // nothing without XInput 2.1
//
// Handlers run on the watcher thread, one key at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_monitors.h"

namespace platform {

std::shared_ptr<KeyMonitors> x11_key_monitors(std::string* why_not = nullptr);

// The program's virtual key code of an X keysym (letters, digits, Return,
// Tab, Space, Backspace, Escape, the arrows); nothing for other keys.
std::optional<uint16_t> virtual_key_code(uint32_t keysym);

}  // namespace platform
