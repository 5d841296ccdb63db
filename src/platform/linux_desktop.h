// The desktop of a person's run on Linux.
//
//   builder.desktop(platform::linux_desktop(host::runtime_clock()));
//
// Real backends where this machine offers the facility: the keychain on the
// desktop's Secret Service when one answers within `keychain_probe_budget`
// (otherwise an in-memory keychain, with one log line saying that a sign-in
// lasts only until the program quits), and web addresses handed to the
// desktop's browser (platform/system_browser.h). Every other facility is
// simulated until its Linux backend exists; the desktop has no sim(): a
// person's run offers no test controls.
//
// With a session bus, media players are paused and resumed over MPRIS:
// `media_players` names the scripts the program runs and the bundle
// identifiers it knows the players by (platform/linux/mpris_scripting.h);
// the workspace lists the players that run.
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
