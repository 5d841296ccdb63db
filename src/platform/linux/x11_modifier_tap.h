// The modifier-key watcher on an X11 desktop, over XInput2 raw key events
// (platform/linux/x11_raw_keys.h): no grab, nothing swallowed, every
// application's keys seen. X keys become the watcher's key codes with their
// side kept: Super is Command, Alt (and AltGr, ISO_Level3_Shift, on the
// right) is Option, then Shift, Control and Caps Lock. The flags are those
// of the keys held after the change, with Caps Lock's bit while the lock is
// on; a key's auto-repeat is no change. X has no Fn key: it never appears.
//
//   auto taps = platform::x11_modifier_tap(&why_not);   // nothing without XInput 2.1
//   auto tap = taps->create(handler);                    // "tap_refused" when the display says no
//
// Each watcher has its own connection to the display.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/modifier_tap.h"

namespace platform {

std::shared_ptr<ModifierTap> x11_modifier_tap(std::string* why_not = nullptr);

// The watcher's key code of an X keysym; nothing for a key that is not a modifier.
std::optional<uint16_t> modifier_key_code(uint32_t keysym);

}  // namespace platform
