// The Wayland module, "sorvane-wayland.so": the program's own client of the
// compositor (libwayland-client, libxkbcommon) for what a Wayland session
// offers a program outside the window system's usual reach: the clipboard
// through the data-control protocols (ext-data-control-v1, else
// wlr-data-control-unstable-v1: sway and other wlroots compositors, KDE) and
// synthetic keys through a virtual keyboard (zwp_virtual_keyboard_v1:
// wlroots compositors). GNOME's compositor offers neither; there the
// program keeps to XWayland's clipboard and the desktop portal's keyboard.
// It loads through common/media_module.h (beside the executable, same build)
// the first time it is asked, and only where a Wayland display is named.
//
//   std::string why_not;
//   auto wayland = platform::open_wayland({.target_class = [] { return focused_class(); }}, &why_not);
//   if (wayland && wayland->clipboard) parts.pasteboard = platform::selection_pasteboard(wayland->clipboard);
//
// Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/key_events.h"
#include "platform/linux/selection_clipboard.h"

namespace platform {

struct WaylandOptions {
  // The window class or application id of the window keys go to, for the
  // chord a terminal pastes with; "" when it is not known.
  std::function<std::string()> target_class;
};

// What the compositor gives the program.
struct WaylandBackends {
  std::string display;                 // the display's name, for log lines
  std::vector<std::string> protocols;  // those of the program's that it offers, by protocol name
  // The selection through data control; null when the compositor offers neither protocol.
  std::shared_ptr<SelectionClipboard> clipboard;
  // Keys typed through a virtual keyboard; null when the compositor offers none.
  std::shared_ptr<KeyEvents> keyboard;
};

// Connects to the compositor WAYLAND_DISPLAY names; nothing, with the reason,
// when none is named, the module cannot load, or the compositor does not answer.
std::optional<WaylandBackends> open_wayland(const WaylandOptions& options, std::string* why_not);

namespace wayland_module {

// Answered by the module's entry "sorvane_wayland".
struct Entry {
  std::optional<WaylandBackends> (*open)(const WaylandOptions& options, std::string* why_not);
};

// The module's table, loading it on first use; its sentence when it cannot.
common::Result<const Entry*> entry();

// Whether a Wayland display is named (WAYLAND_DISPLAY); when not, why_not says so.
bool display_named(std::string* why_not);

}  // namespace wayland_module
}  // namespace platform
