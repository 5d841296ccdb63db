// The keyboard shortcuts a Linux desktop keeps for itself, read where each
// desktop stores them, and the system-shortcut sources built on them:
//
//   GNOME, Cinnamon  gsettings: org.gnome.desktop.wm.keybindings, the
//                    settings daemon's media keys (and their custom ones),
//                    the shell's and mutter's; Cinnamon's own schemas
//   KDE Plasma       kglobalshortcutsrc in the configuration folder
//   Xfce             xfconf's xfce4-keyboard-shortcuts.xml (the user's, else
//                    the system's defaults)
//   Openbox          rc.xml (lxde-rc.xml, lxqt-rc.xml under those desktops),
//                    the user's, else the system's
//
// The desktop is told by XDG_CURRENT_DESKTOP and the window manager's own
// name (EWMH); only the stores of the desktop in use are read. Nothing runs
// a program: files are read, gsettings through GIO.
//
//   auto places = platform::desktop_shortcut_places_from_environment("Openbox");
//   auto bound = platform::read_desktop_shortcuts(places);   // {"Openbox (ShowMenu)", Option+Space}, ...
//   auto sources = platform::linux_system_shortcuts(places, grabs);
//
// Any thread; every read goes to the stores afresh.
#pragma once

#include "common/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/system_shortcuts.h"

namespace platform {

struct DesktopShortcutPlaces {
  std::vector<std::string> desktops;  // XDG_CURRENT_DESKTOP's names ("GNOME", "KDE", "XFCE", "X-Cinnamon")
  std::string window_manager;         // the running window manager's name ("Openbox"); empty when none
  std::filesystem::path config_home;  // XDG_CONFIG_HOME, else ~/.config
  std::vector<std::filesystem::path> config_dirs;  // XDG_CONFIG_DIRS, else /etc/xdg
  // gsettings from this key file (GLib's keyfile backend) instead of the
  // desktop's own store: for tests.
  std::optional<std::filesystem::path> gsettings_keyfile;
};

DesktopShortcutPlaces desktop_shortcut_places_from_environment(std::string window_manager);

// A GTK accelerator ("<Primary><Alt>t", "<Super>space") as a combination;
// nothing for keys and modifiers a hotkey cannot hold (Print, Hyper, ...).
std::optional<Shortcut> gtk_accelerator(std::string_view accelerator);

// Each store's shortcuts, from its text. Entries that do not parse are left
// out; a text that does not parse at all gives none.
std::vector<DesktopShortcut> openbox_shortcuts(std::string_view rc_xml, std::string_view desktop = "Openbox");
std::vector<DesktopShortcut> kde_shortcuts(std::string_view kglobalshortcutsrc);
std::vector<DesktopShortcut> xfce_shortcuts(std::string_view keyboard_shortcuts_xml);
// Through GIO: the schemas of `schema_ids` that are installed, each key's
// accelerators, owned by "<desktop> (<the key's summary>)".
// GNOME's custom keyboard shortcuts that run the program's hotkey command
// (one per role: its name, command and GNOME accelerator), added to the list
// GNOME's settings daemon binds, or updated where they are already there
// (known by their place, ".../custom-keybindings/sorvane-<role>/"). Its
// readers above leave them out: the program's own shortcuts are no conflict.
struct GnomeHotkeyBinding {
  std::string role;
  std::string name;
  std::string command;
  std::string accelerator;
};
common::Status install_gnome_hotkey_bindings(const std::vector<GnomeHotkeyBinding>& bindings,
                                             const std::optional<std::filesystem::path>& keyfile);

std::vector<DesktopShortcut> gsettings_shortcuts(std::string_view desktop, const std::vector<std::string>& schema_ids,
                                                 const std::optional<std::filesystem::path>& keyfile);

// Everything the desktop in use binds, read now.
std::vector<DesktopShortcut> read_desktop_shortcuts(const DesktopShortcutPlaces& places);

// The sources of a Linux desktop: desktop_shortcuts() reads the stores,
// held_by() asks `grabs` (may be null) and names the holder "the window
// manager" (or "another program" when no window manager runs). The macOS
// tables are not known here.
std::shared_ptr<SystemShortcuts> linux_system_shortcuts(DesktopShortcutPlaces places,
                                                        std::shared_ptr<GlobalShortcuts> grabs);

}  // namespace platform
