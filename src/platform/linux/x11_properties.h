// Property helpers for the X11 backends' .cpp files (Xlib's header with its
// macros comes along: never include this from a header).
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/x11_display.h"

namespace platform::x11 {

// Property helpers; call inside `with`. Missing or malformed properties are nothing.
Atom atom(Display* d, const char* name);
std::optional<Window> window_property(Display* d, Window w, const char* name);
std::vector<Window> window_list_property(Display* d, Window w, const char* name);
std::optional<long> cardinal_property(Display* d, Window w, const char* name);
std::vector<long> cardinal_list_property(Display* d, Window w, const char* name);
std::vector<Atom> atom_list_property(Display* d, Window w, const char* name);
// A UTF8_STRING property (e.g. _NET_WM_NAME), else the legacy text property (WM_NAME).
std::optional<std::string> text_property(Display* d, Window w, const char* utf8_name, const char* legacy_name);
// WM_CLASS as {instance, class}.
std::optional<std::pair<std::string, std::string>> wm_class(Display* d, Window w);

// The application window typed keys reach now: the window holding the
// keyboard focus, or its nearest ancestor with a WM_CLASS (toolkits focus a
// child of their top-level window). Nothing when the focus is on no window
// (none, the pointer's root) or on none that carries a class. This is the
// server's own answer; the window manager's _NET_ACTIVE_WINDOW follows it
// only once the manager has heard of the change (and may still name a window
// that has closed, whose id a new client can get again).
std::optional<Window> keyboard_window(Display* d);

}  // namespace platform::x11
