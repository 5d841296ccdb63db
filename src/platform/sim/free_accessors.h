// Transitional: the free accessors a few areas still call (platform::keychain(),
// platform::url_opener(), platform::network(), platform::wake_notifications(),
// platform::workspace(), platform::pasteboard(), platform::accessibility() and
// the pid-only queries of platform/focused_window.h) reach the facilities of
// the desktop built last that is still alive, so they answer from the same
// desktop as the App that runs. Every new call goes through app.desktop()
// instead; this file goes when the last of those callers has moved.
//
// With no desktop alive they answer from a simulated desktop of their own.
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace platform::sim {

// Called by make_desktop and platform::linux_desktop for each desktop they build.
void serve_free_accessors(const std::shared_ptr<Desktop>& desktop);

}  // namespace platform::sim
