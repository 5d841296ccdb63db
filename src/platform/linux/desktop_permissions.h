// The privacy permissions on a Linux desktop, answered from what the desktop
// really offers. Nothing here asks the user: a Linux desktop has no
// per-program privacy prompts for these.
//
//   microphone         Authorized while the sound server offers a capture
//                      source (a monitor of an output does not count);
//                      Denied, with the reason logged once, while it offers
//                      none or cannot be reached
//   input monitoring   Granted on X11 (any client may watch the keyboard);
//                      Denied without an X display (Wayland keeps other
//                      programs' keys from us)
//   screen capture     allowed on X11; without it, a portal decides when a
//                      capture starts, so nothing is allowed beforehand
//
// Prompts answer the standing decision at once. There are no application
// bundles, privacy database resets or System Settings panes: those calls do
// nothing and say so in the log. relaunch() starts the same executable with
// the same arguments once this process has ended.
//
//   auto perms = platform::linux_permissions(platform::pulse_audio_host(), true);
//   perms->microphone_authorization();   // Authorized with a source
//
// Any thread; every answer is read afresh.
#pragma once

#include <memory>

#include "platform/audio_host.h"
#include "platform/permissions.h"

namespace platform {

// `audio` answers for the microphone; `x11`: the program runs on an X display.
std::shared_ptr<Permissions> linux_permissions(std::shared_ptr<AudioHost> audio, bool x11);

}  // namespace platform
