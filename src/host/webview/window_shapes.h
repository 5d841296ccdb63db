// What of the native windows shows and takes clicks, and how they stack:
//
//   - stacking: above other windows while the record says so, raised when the
//     record orders it front; on Wayland the floating windows (the pill, the
//     popover) are layer-shell surfaces, the pill on the overlay layer and
//     the popover on the top layer, never taking the keyboard;
//   - transparency: a transparent floating window is an RGBA window its page
//     shows through where the desktop composites, and otherwise an opaque
//     one cut to what its page paints (its bounding shape);
//   - input shapes: a window that ignores the cursor takes clicks inside its
//     input region only, re-applied on every map (the window manager copies
//     it to its frame only when it is set after the window maps).
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "host/webview/native_window.h"

namespace host::webview {

class WindowShapes {
 public:
  explicit WindowShapes(const std::map<std::string, std::unique_ptr<NativeWindow>>& windows) : windows_(windows) {}

  // With GTK open on the display: what the desktop offers.
  void start(GdkScreen* screen);
  bool composited() const { return composited_; }
  bool layer_shell() const { return layer_shell_; }

  // Before the window shows: a layer surface when it floats and the
  // compositor offers the layer shell.
  void stack(NativeWindow& w, const WindowDefinition& d);
  void keep_above(NativeWindow& w, bool above);
  void raise(NativeWindow& w);

  // A transparent window, before its view is added...
  void make_transparent(NativeWindow& w);
  // ... and once its view is in it (the window's visual decides what the view can show).
  void clear_view(NativeWindow& w);
  // Once the window is one of the backend's: a window cut to its page's
  // painted pixels follows them while it shows.
  void start_shaping(NativeWindow& w);
  // Cuts a shaped window to what its page paints now (when it shows).
  void reshape(NativeWindow& w);

  // Clicks reach the window inside its input region only while it ignores
  // cursor events; everywhere otherwise.
  void apply_input_shape(NativeWindow& w);

  // The window goes: its timer and snapshot end.
  void forget(NativeWindow& w);

 private:
  void redraw_others(NativeWindow& w);

  const std::map<std::string, std::unique_ptr<NativeWindow>>& windows_;
  GdkScreen* screen_ = nullptr;
  bool composited_ = false;
  bool layer_shell_ = false;
};

}  // namespace host::webview
