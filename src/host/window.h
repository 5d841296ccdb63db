// Windows: logical windows owned by the core.
//
// A window here is the record of what its desktop window is (label, title,
// frame, visibility, focus, flags); its page is the embedded front end, served
// over the bridge. Every later part of the program finds a window by its label.
// The record is the source of truth: a window backend (host/window_backend.h)
// makes the desktop's window match it, and reports what the user did to the
// window back through the user_* functions below.
//
//   if (auto main = host::get_window("main")) { main->show(); main->set_focus(); }
//
// Operations may be called from any thread and take effect before they return
// (state is kept under one lock). Window events (focus, close requested) are
// delivered to the registered hook on the main thread, in the order they
// happened. Failures answer a common::Status; the only failures are a window
// that no longer exists and faults that tests inject.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/screens.h"

namespace host {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class Theme { Light, Dark };

// What a window is to the desktop. A Normal window is an application window;
// an Overlay (the dictation pill) floats above everything, never takes the
// keyboard and lets clicks through outside its input region; a Popup (the
// status icon's menu) opens by the icon, above everything, and goes away
// when the user clicks elsewhere; a Panel (the meeting recorder) stays above
// other windows out of the task bar and pager and never takes the keyboard,
// but takes clicks everywhere on its page, and the user may drag it: its
// moves come back as Moved events.
enum class WindowRole { Normal, Overlay, Popup, Panel };

// How a window is made. Sizes and positions are logical points.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url = "index.html";  // page of the embedded front end
  WindowRole role = WindowRole::Normal;
  // The desktop's class name for the window (X11 WM_CLASS, Wayland app id),
  // stable from run to run so desktop rules can target it; empty: the label's.
  std::string window_class;
  bool create = true;              // made by the shell when the loop is ready
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;  // unset: the platform places it
  bool center = false;
  bool visible = true;
  bool focus = true;      // takes focus when created
  bool focusable = true;  // can become the key window
  bool decorations = true;
  bool transparent = false;
  std::optional<std::array<uint8_t, 4>> background_color;  // RGBA
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool hidden_title = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool accept_first_mouse = false;
  std::optional<Theme> theme;
  bool drag_drop_enabled = true;  // the shell takes over dropped files
  bool fullscreen = false;
  bool maximized = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool link_previews = true;
  bool autofill = true;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// What turning a window into a floating panel sets on it, in the desktop's
// own numbers (window level, collection-behaviour and style-mask bits).
struct PanelProperties {
  int level = 0;
  uint64_t collection_behaviour = 0;
  uint64_t style_mask = 0;
  bool floating = false;
  bool can_become_key = true;
  bool hides_on_deactivate = true;
  bool operator==(const PanelProperties&) const = default;
};

// A copy of a window's state at one moment.
struct WindowSnapshot {
  WindowDefinition definition;  // as created; flags below may have changed since
  std::string title;
  Point position;
  Size size;
  std::optional<Size> min_size;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  bool ignore_cursor_events = false;
  bool panel = false;  // turned into a non-activating floating panel
  PanelProperties panel_properties;  // as the last make_panel(properties) left them
  bool shadow = true;                // from the definition until set_shadow
  double alpha = 1.0;                // 0 transparent .. 1 opaque
  size_t moves = 0;                  // set_position and set_frame calls so far
  bool last_move_animated = false;   // whether the last set_frame asked for animation
  size_t ordered_front = 0;          // order_front_regardless calls so far
  size_t reloads = 0;                // reload calls so far
  size_t drags = 0;                  // start_dragging calls so far
  // Where the window takes clicks when it ignores cursor events, in window
  // coordinates (nothing: nowhere).
  std::optional<platform::Rect> input_region;
};

// Moved: the desktop moved or sized the window (the user dragged it, or the
// window manager placed it); the program's own moves raise none.
enum class WindowEventKind { CloseRequested, Focused, Destroyed, Moved };

struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // for Focused: gained (true) or lost (false)
  platform::Rect frame;  // for Moved: the window's new frame
};

// Handed to the hook with a CloseRequested event; prevent_close keeps the window.
class CloseRequest {
 public:
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

// A handle to one window by label. Cheap to copy; operations on a window that
// has gone fail with "window_not_found".
class Window {
 public:
  explicit Window(std::string label) : label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  common::Status show() const;
  common::Status hide() const;
  common::Status set_focus() const;
  common::Status unminimize() const;
  common::Status minimize() const;
  common::Status center() const;
  common::Status close() const;    // asks: the hook may prevent it
  common::Status destroy() const;  // no question asked
  common::Status set_position(Point p) const;
  common::Status set_size(Size s) const;  // code may size any window, within min/max
  common::Status set_min_size(std::optional<Size> s) const;
  common::Status set_title(const std::string& title) const;
  common::Status set_always_on_top(bool on) const;
  common::Status set_ignore_cursor_events(bool ignore) const;
  common::Status make_panel() const;
  // make_panel(), recording the panel's level, behaviour, style and flags.
  common::Status make_panel(const PanelProperties& properties) const;
  common::Status set_level(int level) const;
  common::Status set_shadow(bool on) const;
  common::Status set_alpha(double alpha) const;
  common::Status order_front_regardless() const;
  // Loads the window's page again.
  common::Status reload() const;
  // Moves the window with the pointer while the left button stays held, as
  // a press on a title bar would: the window manager's move where it can
  // move the window, else the window follows the pointer itself. Nothing
  // happens when the button is no longer held.
  common::Status start_dragging() const;
  // While the window ignores cursor events, clicks inside `region` (window
  // coordinates) still reach it; nothing: none do.
  common::Status set_input_region(std::optional<platform::Rect> region) const;
  // Moves and sizes the window in one step; `animate` slides it there.
  common::Status set_frame(Point position, Size size, bool animate) const;
  // The window's outer size in points (fails like any read; tests inject
  // "outer_size").
  common::Result<Size> outer_size() const;
  common::Result<bool> is_visible() const;
  common::Result<bool> is_minimized() const;
  common::Result<bool> is_focused() const;
  common::Result<WindowSnapshot> snapshot() const;

 private:
  std::string label_;
};

std::optional<Window> get_window(const std::string& label);
std::vector<std::string> window_labels();  // in creation order

// Creates a window from its definition. Fails when the label is taken.
common::Status create_window(const WindowDefinition& def);

// The hook that receives every window event, on the main thread.
using WindowEventHook = std::function<void(const Window&, const WindowEvent&, CloseRequest*)>;
void set_window_event_hook(WindowEventHook hook);

// Told (on the calling thread, outside the window lock) when a window was
// created, shown or destroyed, and when anything else of its record changed;
// the host uses it for page addresses and to keep the desktop's windows in step.
enum class WindowChange { Created, Shown, Hidden, Destroyed, Changed };
using WindowObserver = std::function<void(const std::string& label, WindowChange change)>;
void set_window_observer(WindowObserver observer);

// What the user does to windows, reported by the window backend and used by
// tests and the test-control channel: a click elsewhere (the focused window
// loses focus), the close button, a click into a window, a resize by dragging
// (respects resizable and min size), a window moved or sized by the desktop
// (recorded as it is).
void user_blur(const std::string& label);
void user_focus(const std::string& label);
void user_close(const std::string& label);
common::Status user_resize(const std::string& label, Size s);
void user_moved(const std::string& label, Point position, Size size);

// Makes the next call of `operation` ("is_visible", "show", ...) on `label`
// fail, as a real window system sometimes does.
void inject_window_failure(const std::string& label, const std::string& operation);

nlohmann::json window_snapshot_json(const WindowSnapshot& s);

// The screens windows are centred and kept on; the App sets its desktop's.
// Without any, windows are placed on a 1440 x 900 screen.
void set_window_screens(std::shared_ptr<const platform::Screens> screens);

// For tests: forget every window, hook, observer and the screens.
void reset_windows_for_tests();

}  // namespace host
