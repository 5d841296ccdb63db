// Pictures of one window of an X11 desktop, taken from the X server when
// asked for (at most two a second), scaled to the capture's size.
//
// Where a compositing manager runs (it owns `_NET_WM_CM_S<screen>`), the
// window's top-level frame is redirected off screen: the picture comes from
// that frame's pixmap (XComposite's NameWindowPixmap), so windows lying on
// top of it do not show in it. Otherwise it is XGetImage of the window
// itself, as the screen shows it: the part outside the screen is black, and
// a window lying on top shows in the picture. A window that is not viewable
// (closed, minimised, on another workspace) gives no picture.
//
//   auto capture = platform::x11_window_capture(clock);
//   auto capturer = capture->open(window_id, 1280, 720);
//
// Each capturer has a connection of its own to the display (DISPLAY), so a
// large picture never holds the connection the other X11 backends share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/window_capture.h"

namespace platform {

std::shared_ptr<WindowCapture> x11_window_capture(std::shared_ptr<Clock> clock);

// `src` (BGRA, width × height, `stride` bytes a row) resized into `dst`, whose
// width and height are set: bilinear, alpha opaque. Exposed for the tests.
void scale_bgra(const uint8_t* src, size_t width, size_t height, size_t stride, Frame& dst);

}  // namespace platform
