// What of the native windows shows and takes clicks, and how they stack:
//
//   - stacking: above other windows while the record says so, raised when the
//     record orders it front; on Wayland the floating windows (the pill, the
//     popover) are layer-shell surfaces, the pill on the overlay layer and
//     the popover on the top layer, never taking the keyboard;
//   - transparency: a transparent floating window is an RGBA window (where
//     the desktop composites when it opens) whose page's background is
//     clear, so that a compositor that blends shows the desktop through it.
//     On X11 it is also cut to what its page paints (its bounding shape): a
//     window manager without a compositor, a compositor that only copies
//     windows (xcompmgr -a) or one that stops while the window shows would
//     otherwise show its clear pixels as a black box. The cut follows the
//     page: taken again whenever the window maps or its view draws, from a
//     picture of the page on a clear background (every pixel with any paint
//     where a compositor blends; at least half opaque where none does, as
//     the window is then opaque, on a dark colour of its own). What is cut
//     away takes no clicks either: a panel takes them wherever its page
//     paints, and nowhere else;
//   - input shapes: a window that ignores the cursor takes clicks inside its
//     input region only, re-applied on every map (the window manager copies
//     it to its frame only when it is set after the window maps).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/webview/native_window.h"

namespace host::webview {

// Whether the left button is held now. On X11 the server's own pointer
// state: while the window manager holds the pointer for a move, GTK's view
// of the device may no longer show the button.
bool left_button_held(GtkWidget* widget);

// The part of an ARGB32 picture whose pixels' alpha is at least
// `min_alpha` (1..255), as a region of rows' runs.
cairo_region_t* painted_region(cairo_surface_t* picture, uint8_t min_alpha);

class WindowShapes {
 public:
  explicit WindowShapes(const std::map<std::string, std::unique_ptr<NativeWindow>>& windows) : windows_(windows) {}
  ~WindowShapes();
  WindowShapes(const WindowShapes&) = delete;
  WindowShapes& operator=(const WindowShapes&) = delete;

  // With GTK open on the display: what the desktop offers, and from then on
  // whether it composites.
  void start(GdkScreen* screen);
  bool composited() const { return composited_; }
  bool layer_shell() const { return layer_shell_; }

  // Before the window shows: a layer surface when it floats and the
  // compositor offers the layer shell.
  void stack(NativeWindow& w, const WindowDefinition& d);
  void keep_above(NativeWindow& w, bool above);
  // Before the window is realized: a click on it never makes it the active
  // window (X11; a layer surface without keyboard is never active anyway).
  void refuse_keyboard(NativeWindow& w);
  void raise(NativeWindow& w);

  // A transparent window, before its view is added...
  void make_transparent(NativeWindow& w);
  // ... and once its view is in it (the window's visual decides what the view can show).
  void clear_view(NativeWindow& w);
  // Once the window is one of the backend's: a window cut to its page's
  // painted pixels shows nothing until its page paints, then follows it.
  void start_shaping(NativeWindow& w);
  // Cuts a shaped window to what its page paints now (when it shows).
  void reshape(NativeWindow& w);
  // ... or a moment from now, once the page's drawing has settled.
  void look_later(NativeWindow& w);
  // The program is about to resize a shaped window that takes clicks on its
  // page, moving its top left corner from `from` to `to` (a docked strip
  // grows and shrinks about its centre). Until its page is looked at again
  // the window shows, and takes clicks on, what it painted both where it was
  // in the window and where it was on the screen: a press on the strip as
  // it opens lands on the strip, whichever of the two the page keeps.
  void resizing(NativeWindow& w, Point from, Point to);
  // The window was hidden: shown again, it shows nothing until its page is
  // looked at again.
  void unmapped(NativeWindow& w);

  // Clicks reach the window inside its input region only while it ignores
  // cursor events; everywhere otherwise.
  void apply_input_shape(NativeWindow& w);

  // The window goes: its timer and picture end.
  void forget(NativeWindow& w);

 private:
  void cut(NativeWindow& w, cairo_surface_t* painted);
  void redraw_others(NativeWindow& w);

  const std::map<std::string, std::unique_ptr<NativeWindow>>& windows_;
  GdkScreen* screen_ = nullptr;
  bool composited_ = false;
  bool layer_shell_ = false;
  bool x11_ = false;
};

}  // namespace host::webview
