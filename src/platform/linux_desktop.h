// The desktop of a person's run on Linux.
//
//   builder.desktop(platform::linux_desktop(host::runtime_clock()));
//
// Real backends where this machine offers the facility, each choice logged
// with a "[Platform]" (or "[Keychain]") line when it falls back: the keychain
// on the desktop's Secret Service when one answers within
// `keychain_probe_budget` (otherwise in a file of the data folder only the
// user may read, until a Secret Service appears: platform/desktop_keychain.h); web
// addresses to the desktop's browser; launch at login as an XDG autostart
// entry; application icons from the desktop entries and icon themes; the
// default route's interface from the kernel's routing table; the status icon
// and media players on the session bus (MPRIS: `media_players`
// names the scripts the program runs and the bundle identifiers it knows the
// players by, platform/linux/mpris_scripting.h, and the workspace lists the
// players); waking from sleep from logind; with an X display, screens, the
// frontmost application, global shortcuts, the modifier-key watcher, the
// key monitors, the clipboard and synthetic keys; microphones and sounds on
// the sound server; the save dialog of the desktop portal; on a Wayland
// session, its own ways for the hotkeys, the clipboard, the paste keys and
// the frontmost application over what XWayland gives
// (platform/linux/wayland_desktop.h). Every other
// facility is simulated; the desktop has no sim(): a person's run offers no
// test controls.
//
// Blocks for at most about `keychain_probe_budget`. Call once, at start-up.
#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop.h"
#include "platform/linux/mpris_scripting.h"

namespace platform {

std::shared_ptr<Desktop> linux_desktop(std::shared_ptr<Clock> clock, MediaPlayerScripts media_players = {},
                                       std::chrono::milliseconds keychain_probe_budget = std::chrono::seconds(3));

}  // namespace platform
