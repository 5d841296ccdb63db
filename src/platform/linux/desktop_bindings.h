// A shortcut written the way each Linux desktop writes its key bindings:
// the keysym names xkbcommon and X11 share ("space", "Return", "comma"),
// the XDG shortcut triggers the desktop portal takes ("CTRL+ALT+space"),
// GNOME's accelerators ("<Control><Alt>space"), sway's and Hyprland's
// binding lines. The program's Command is the Super (logo) key, Option is Alt.
//
//   platform::portal_trigger(*parse_shortcut("Option+Space"));   // "ALT+space"
//   platform::sway_binding_lines("dictation", s, "/usr/bin/sorvane");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcuts.h"

namespace platform {

// The keysym name of a canonical key name ("Space" -> "space", "K" -> "k").
std::string keysym_name(std::string_view key);

std::string portal_trigger(const Shortcut& shortcut);
std::string gnome_accelerator(const Shortcut& shortcut);
// sway's combination: "Mod4+Mod1+space".
std::string sway_combination(const Shortcut& shortcut);
// Hyprland's "SUPER ALT, space".
std::string hyprland_combination(const Shortcut& shortcut);

// The command line a desktop shortcut runs for a role ("dictation",
// "command", "translate") and an action ("press", "release", "toggle"),
// with the program's path quoted for a shell where it needs it.
std::string hotkey_command(std::string_view program, std::string_view role, std::string_view action);

// The lines of a sway (or i3-style) configuration that make the shortcut
// press and release the role: hold to talk.
std::vector<std::string> sway_binding_lines(std::string_view role, const Shortcut& shortcut, std::string_view program);
// The same for Hyprland (bind and bindr).
std::vector<std::string> hyprland_binding_lines(std::string_view role, const Shortcut& shortcut,
                                                std::string_view program);

}  // namespace platform
