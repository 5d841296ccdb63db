// Synthetic keys through the compositor's virtual keyboard protocol
// (zwp_virtual_keyboard_v1, wlroots compositors). The keyboard carries a US
// keymap of its own (xkbcommon's, from the system's keyboard data), so the
// keys typed are the same whatever the person's layout; the compositor hands
// the focused client that keymap with the keys. The chord is the one the
// target binds (platform/linux/paste_chord.h), told by the class the options
// name at key down. Modifiers are pressed before the key and let go after it,
// each with the modifier state the protocol wants announced with it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/key_events.h"

struct wl_registry;
struct wl_seat;

namespace platform::wayland {

class Loop;

// Binds the manager global `name` and makes the seat's keyboard (before the
// loop starts); null, with the reason, when the keymap cannot be made or the
// compositor refuses.
std::shared_ptr<KeyEvents> virtual_keyboard(std::shared_ptr<Loop> loop, wl_registry* registry, uint32_t name,
                                            wl_seat* seat, std::function<std::string()> target_class,
                                            std::string* why_not);

}  // namespace platform::wayland
