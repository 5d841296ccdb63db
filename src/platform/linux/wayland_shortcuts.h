// Global shortcuts on a Wayland session, where no program may take keys for
// itself: the desktop portal's, where it offers them
// (platform/linux/portal_global_shortcuts.h), else the desktop's own
// shortcuts running "sorvane --hotkey <role> press|release|toggle", which
// reach the running program through its single-instance channel.
//
//   auto shortcuts = platform::desktop_command_shortcuts(platform::wayland_desktop_from_environment());
//   auto both = platform::combined_shortcuts(shortcuts, x11_grabs);   // XWayland windows in front still hear the grabs
#pragma once

#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace platform {

// "gnome", "sway", "hyprland", "kde", or "" for another, from
// XDG_CURRENT_DESKTOP (SWAYSOCK and HYPRLAND_INSTANCE_SIGNATURE where it names none).
std::string wayland_desktop_from_environment();

// Every shortcut registers (it is the desktop's to bind); none is delivered
// here: the command's presses arrive by another way. Its way names the
// desktop; its binding lines are sway's or Hyprland's, and on GNOME it adds
// the bindings to GNOME's custom shortcuts (press only there: each runs
// "toggle"). `program`: the path the commands name.
std::shared_ptr<GlobalShortcuts> desktop_command_shortcuts(std::string desktop, std::string program);
// The running program's own path, for the commands.
std::string running_program_path();

// `primary` decides (its answers, its way); `also` gets every registration
// too, its refusals ignored, and its presses are delivered as well (X11 grabs
// that hear keys while an XWayland window has the focus).
std::shared_ptr<GlobalShortcuts> combined_shortcuts(std::shared_ptr<GlobalShortcuts> primary,
                                                    std::shared_ptr<GlobalShortcuts> also);

}  // namespace platform
