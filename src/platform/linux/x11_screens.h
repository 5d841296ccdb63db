// The screens of an X11 desktop: the RandR monitors (the primary one first),
// each with its frame in root-window coordinates (origin top left, y down),
// and a visible frame that leaves out the panels the window manager reserves
// (`_NET_WORKAREA`, clipped to the monitor). Without RandR monitors the whole
// root window is one screen. X11 has no notch: no safe area, no auxiliary
// areas; the backing scale is the Xft.dpi resource over 96 (1.0 without it).
//
//   auto screens = platform::x11_screens(connection);
//   auto main = screens->main_screen();   // the monitor holding the pointer, else the primary one
#pragma once

#include <memory>

#include "platform/linux/x11_display.h"
#include "platform/screens.h"

namespace platform {

std::shared_ptr<Screens> x11_screens(std::shared_ptr<x11::Connection> connection);

}  // namespace platform
