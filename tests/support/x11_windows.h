// Windows on the test session's display, made active as a person would make
// them: through the window manager when one runs (scripts/session-services.sh
// starts openbox), else by hand.
//
//   ASSERT_TRUE(testkit::activate_window(display, window));   // the active, focused window now
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/screen_pictures.h"

struct _XDisplay;

namespace testkit {

// Whether a window manager has announced itself on the display (EWMH).
bool window_manager_running(_XDisplay* display);

// Makes `window` the active window. With a window manager: asked of it as a
// pager asks, then waited for (at most `limit`) until the manager has handled
// the request (a window that was active already is not settled before), the
// root names it active and the keyboard's focus is in it. Without one:
// focused and named active on the root by hand. False when the window manager
// never made it active.
bool activate_window(_XDisplay* display, unsigned long window,
                     std::chrono::milliseconds limit = std::chrono::seconds(15));

// The 32-bit values of the window's property `name` (a list of windows,
// a process id...); none when it has no such property.
std::vector<unsigned long> window_longs(_XDisplay* display, unsigned long window, const char* name);

// The names of the atoms in the window's property `name` (its _NET_WM_STATE...);
// none when it has no such property or is gone.
std::vector<std::string> window_atoms(_XDisplay* display, unsigned long window, const char* name);

// The window's content on the screen; nothing when it is gone.
std::optional<Box> frame_on_screen(_XDisplay* display, unsigned long window);

// The viewable window the window manager manages for process `pid` whose
// WM_CLASS name is `window_name`; 0 when there is none (now).
unsigned long managed_window(_XDisplay* display, const std::string& window_name, pid_t pid);

// The pointer moved, and the left button pressed or let go, through XTest as
// a hand does; each waits until the server has them.
void fake_pointer_move(_XDisplay* display, int x, int y);
void fake_left_button(_XDisplay* display, bool down);

// The window the root names active; 0 when none.
unsigned long active_window(_XDisplay* display);

// A viewable window whose WM_CLASS class is `window_class`, polled for at
// most `limit`; 0 when none came.
unsigned long wait_for_window_of_class(_XDisplay* display, const std::string& window_class,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testkit
