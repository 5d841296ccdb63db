// Other applications' windows on an X11 desktop, as the window manager lists
// them (EWMH): `_NET_CLIENT_LIST_STACKING` (bottom first; `_NET_CLIENT_LIST`
// where the manager keeps no stacking list), each window's WM_CLASS, title
// (`_NET_WM_NAME`, else WM_NAME), `_NET_WM_PID`, its place on the root window
// and whether it is viewable (a minimised window, or one on another
// workspace, is unmapped). A window is of the normal layer unless its
// `_NET_WM_WINDOW_TYPE` names another kind first (dock, dialog, menu, ...) or
// its `_NET_WM_STATE` keeps it above the others.
//
//   auto list = platform::x11_window_list(connection);
//   if (auto windows = list->windows()) ...
//
// Without a window manager (no `_NET_SUPPORTING_WM_CHECK`) the list cannot be
// read. Reads share the connection (platform/linux/x11_display.h): one
// short round trip per property.
#pragma once

#include <memory>

#include "platform/linux/x11_display.h"
#include "platform/window_list.h"

namespace platform {

std::shared_ptr<WindowList> x11_window_list(std::shared_ptr<x11::Connection> connection);

}  // namespace platform
