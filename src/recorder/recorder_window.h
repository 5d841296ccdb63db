// The recorder window ("recorder"): made hidden when a recording starts,
// placed and shown, docked and floated, and destroyed when the recording
// stops. The rules of where it goes are recorder/window_placement.h; this is
// the window work around them, with the placement's state in RecorderState.
//
//   recorder::window::open(app);     // a recording started (returns at once)
//   recorder::window::close(app);    // it stopped, or its capture ended
//
// The page moves the window between its placements: it drags it (the shell's
// window drag; on release a docked strip pulled more than 60 points down
// floats under the pointer, a floating panel pushed within 32 points of the
// top bar docks), and asks through the commands dock, resize and pop_out.
// Every change of placement is stored in "meetingRecorderPlacement" and told
// to the window's page alone ("meeting-recorder-layout"); during a drag the
// page hears whether releasing now would switch ("meeting-recorder-armed"),
// and while docked whether the pointer is over the strip
// ("meeting-recorder-hover"). The overlay learns whether the window is docked,
// so that it borrows the top strip from a docked window only.
//
// Window and screen work runs on the main thread: the functions below post
// it there and return at once. The drag's release and the hover are found by
// polling the pointer on the App's clock (every 30 and 40 ms).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "host/window.h"
#include "recorder/recorder_state.h"

namespace host {
class App;
}

namespace recorder::window {

inline constexpr const char* LABEL = "recorder";
inline constexpr std::string_view SETTING = "meetingRecorderPlacement";
inline constexpr const char* LAYOUT_EVENT = "meeting-recorder-layout";
inline constexpr const char* HOVER_EVENT = "meeting-recorder-hover";
inline constexpr const char* ARMED_EVENT = "meeting-recorder-armed";

// {"docked", "canDock", "notchWidth", "barHeight"}, in that order.
nlohmann::ordered_json to_json(const Layout& layout);

// The window as it is made: 400 x 268, undecorated, transparent, above
// others, hidden, never taking the keyboard, on every workspace.
host::WindowDefinition definition();

// Shows the window when it exists; otherwise makes it and places it where
// the stored placement says (by default floating 20 points inside the
// bottom-right corner of the visible area). A window that cannot be made is
// reported on standard error; the recording goes on without it.
void open(host::App& app);
// Forgets the drag, the hover and the docking and destroys the window. Any
// thread; nothing when there is none.
void close(host::App& app);

// The page's commands: dock or float the window; size it to its content
// (within 100..640 x 20..640; a docked one stays centred at the top, a
// floating one keeps its top-left corner); pop the docked strip out under
// the pointer at (screen_x, screen_y), the desktop's points.
void dock(host::App& app, bool docked);
void resize(host::App& app, double width, double height);
void pop_out(host::App& app, double screen_x, double screen_y);

// The area's window hook: the window's moves drive the drag.
void on_window_event(host::App& app, const host::Window& window, const host::WindowEvent& event);

}  // namespace recorder::window
