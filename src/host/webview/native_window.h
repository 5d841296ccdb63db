// One window record made real: a GTK window holding a WebKitWebView, and what
// the backend's parts keep of it. Each part owns its fields; the window's
// signal handlers reach the part that connected them through the pointers at
// the top. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "host/window.h"

namespace host::webview {

class WebKitBackend;
class PageLoader;
class WindowShapes;

struct NativeWindow {
  WebKitBackend* owner = nullptr;  // the window's own signals
  PageLoader* pages = nullptr;     // its view's
  WindowShapes* shapes = nullptr;  // its shape's timer and snapshots
  std::string label;
  std::string wm_class;  // the X11 class name; the application id on Wayland
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowSnapshot applied;  // the record as last applied (or reported)
  bool layer = false;      // a layer-shell surface (Wayland)
  bool grabbed = false;    // a popup holding the pointer and keyboard

  // The page (page_loader.h).
  bool page_waiting = false;  // its page loads when it first shows
  std::string page_origin;    // of the page address it was last given ("http://127.0.0.1:<port>/")
  bool committed = false;     // a page of it has committed
  // Running while the page it was last given has not committed: loads it
  // again when page_wait (page_patience, doubled at each try) runs out.
  guint page_timer = 0;
  int64_t page_wait = 0;  // ms
  // Shown by its record but not mapped yet: its first page has not committed.
  bool map_held = false;
  guint hold_timer = 0;

  // The shape (window_shapes.h): cut to its page's painted pixels (a
  // transparent window on X11).
  bool shaped = false;
  guint shape_timer = 0;      // a picture of the page is due
  bool shape_taking = false;  // one is on its way
  bool shape_again = false;   // the view drew meanwhile: another after it
  GCancellable* shape_cancel = nullptr;
  cairo_region_t* shape = nullptr;  // as last cut

  // A layer surface the user drags follows the pointer itself: where in the
  // window the drag took hold.
  bool following = false;
  Point drag_offset;
  // A window the window manager moves for the user: its place is read while the button is held.
  guint drag_timer = 0;
  // When the window manager was asked to move it; whether the window holds
  // the pointer, following it itself, as the window manager did not.
  std::chrono::steady_clock::time_point move_asked{};
  bool move_grabbed = false;

  // The frame: a move or resize asked for and not yet seen in a configure event.
  std::chrono::steady_clock::time_point expect_until{};
  Point expect_position;
  Size expect_size;
};

inline int rounded(double v) { return static_cast<int>(std::lround(v)); }

// The pill, the popover and panels: placed by the program, above other windows.
inline bool floats(const WindowDefinition& d) { return d.role != WindowRole::Normal; }
// Windows the user (or the window manager) may move: their moves are reported.
inline bool user_placed(const WindowDefinition& d) {
  return d.role == WindowRole::Normal || d.role == WindowRole::Panel;
}

}  // namespace host::webview
