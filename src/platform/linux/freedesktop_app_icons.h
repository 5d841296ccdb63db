// Application icons on a freedesktop desktop (GNOME, KDE, Xfce, ...): the
// application is the desktop entry (applications/*.desktop in the XDG data
// folders) whose StartupWMClass, file name or Name is the name asked for, in
// that order of precedence and without regard to case; its Icon is looked up
// in the icon theme (the current theme, the themes it inherits, then
// "hicolor", each described by its index.theme), then in pixmaps/. Only PNG
// pictures count (a theme's SVG-only icon gives nothing); among the sizes the
// theme offers, the widest no wider than 256 pixels wins, else the widest.
//
//   auto icons = platform::freedesktop_app_icons(platform::icon_search_from_environment());
//   auto png = icons->png_icon("Firefox");
//
// An earlier data folder's entry hides a later one with the same file name,
// as desktops do; an entry with Hidden=true is no application. Stateless:
// every lookup reads the folders anew.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_icons.h"

namespace platform {

struct IconSearch {
  // The XDG data folders, the user's first ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS).
  std::vector<std::filesystem::path> data_dirs;
  // The desktop's icon theme ("Adwaita", "breeze"); nothing: hicolor only.
  std::optional<std::string> theme;
};

// The folders and theme of this session: XDG_DATA_HOME (default
// ~/.local/share), XDG_DATA_DIRS (default /usr/local/share:/usr/share), and
// the theme named by gtk-icon-theme-name in $XDG_CONFIG_HOME/gtk-3.0/settings.ini.
IconSearch icon_search_from_environment();

std::shared_ptr<AppIcons> freedesktop_app_icons(IconSearch search);

}  // namespace platform
