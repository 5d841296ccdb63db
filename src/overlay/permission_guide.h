// The permission guide: when a permission can only be switched on by hand,
// the request step opens the privacy pane of System Settings and, beside its
// window, a small floating window ("permission-guide") that tells the user
// which switch to turn on. Its page reads the permission id from its address
// ("index.html#microphone") and closes itself through close_permission_guide.
//
//   overlay::open_settings_with_guide(app, "Privacy_Microphone", "microphone");   // returns at once
//
// Placement is in the desktop's points, origin at the top-left of the main
// screen, y downwards: right of the System Settings window when the guide
// fits there, else left of it, else inside its right edge; 52 points below
// its top, kept 10 points inside the screen. Without the window (no
// Accessibility trust, not found within 3 s, on no known screen, or a screen
// too short to keep the guide inside) the guide goes beside the middle of the
// primary screen; without any screen to (120, 120).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/window.h"
#include "platform/geometry.h"

namespace host {
class App;
}

namespace overlay {

inline constexpr double GUIDE_WIDTH = 320;
inline constexpr double GUIDE_HEIGHT = 244;
inline constexpr const char* GUIDE_LABEL = "permission-guide";
inline constexpr const char* SYSTEM_SETTINGS_BUNDLE_ID = "com.apple.systempreferences";

// "x-apple.systempreferences:com.apple.preference.security?<pane>".
std::string settings_pane_address(const std::string& pane);

// Beside the System Settings window on the screens given (the main one
// first); nothing when the window's middle is on none of them or the screen
// is shorter than the guide plus its margins.
std::optional<host::Point> guide_position_beside(const std::vector<platform::Rect>& screens,
                                                 const platform::Rect& settings_window);
// Beside the middle of the primary screen; nothing without one.
std::optional<host::Point> guide_fallback_position(const std::optional<platform::Rect>& primary);

// The guide window as it is made: 320 x 244 at the origin, undecorated,
// transparent, on top, on every space, never taking focus.
host::WindowDefinition permission_guide_window(const std::string& permission_id, host::Point origin);

// Opens the pane (a second time 1.2 s later when System Settings was not
// running yet), then finds its window on a worker and builds the guide on the
// main thread. Returns at once.
void open_settings_with_guide(host::App& app, const std::string& pane, const std::string& permission_id);

// Replaces any guide with a new one at the origin, blurred behind its page.
// Main thread. A window that cannot be made is logged under "[Permissions]".
void build_permission_guide(host::App& app, const std::string& permission_id, host::Point origin);

// Whether System Settings runs.
bool system_settings_open(host::App& app);

// Closes the guide when it exists; with `return_to_sorvane` the main window
// is then shown, unminimized and focused. Each step is posted to the main
// thread.
void close_permission_guide(bool return_to_sorvane);

}  // namespace overlay
