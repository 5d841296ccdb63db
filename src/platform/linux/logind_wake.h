// The "did wake" notification of a Linux computer: systemd-logind's
// PrepareForSleep signal on the system bus, sent with true before the
// computer sleeps and with false when it has woken. Observers run on the
// bus loop's thread (not under its lock), in the order they were added, once
// per wake; only the signal of "org.freedesktop.login1" itself counts.
//
//   auto wake = platform::logind_wake(&why_not);   // nothing without a system bus
#pragma once

#include <memory>
#include <string>

#include "platform/wake.h"

namespace platform {

std::shared_ptr<WakeNotifications> logind_wake(std::string* why_not = nullptr);

}  // namespace platform
