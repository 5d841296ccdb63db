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
// Blocks for at most about `keychain_probe_budget`. Call once, at start-up.
#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop.h"

namespace platform {

std::shared_ptr<Desktop> linux_desktop(std::shared_ptr<Clock> clock,
                                       std::chrono::milliseconds keychain_probe_budget = std::chrono::seconds(3));

}  // namespace platform
