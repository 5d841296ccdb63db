// The workspace of an X11 desktop, read from the window manager's EWMH
// properties on the root window: the frontmost application is the owner of
// `_NET_ACTIVE_WINDOW`, the running ones are the owners of `_NET_CLIENT_LIST`.
//
// An application is known by its window's WM_CLASS: the class ("Firefox",
// "Code") is its name and the lower-cased class its identifier (the nearest
// thing to a bundle identifier an X client carries), with `_NET_WM_PID` as its
// process id (0 when the client does not set it). Windows of one process (or,
// without a process id, of one class) count once, in the window manager's
// order. Without a window manager nothing is frontmost and nothing runs.
//
//   auto ws = platform::x11_workspace(connection);
//   if (auto front = ws->frontmost_application()) use(front->name, front->pid);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/linux/x11_display.h"
#include "platform/workspace.h"

namespace platform {

std::shared_ptr<Workspace> x11_workspace(std::shared_ptr<x11::Connection> connection);

// The active window's title, frame (root coordinates) and full-screen flag,
// for the focused-window questions; nothing without an active window.
struct ActiveWindow {
  RunningApplication application;
  std::string title;
  Rect frame;
  bool fullscreen = false;
};
std::optional<ActiveWindow> x11_active_window(x11::Connection& connection);

// The application whose window typed keys reach now (x11::keyboard_window);
// where the focus is on no application's window, the active window's.
// Nothing when neither names one.
std::optional<RunningApplication> x11_keyboard_application(x11::Connection& connection);

// The running window manager's name as it announces itself (EWMH: the
// _NET_WM_NAME of the window the root's _NET_SUPPORTING_WM_CHECK names,
// "Openbox"); empty when none runs.
std::string x11_window_manager_name(x11::Connection& connection);

}  // namespace platform
