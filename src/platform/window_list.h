// Other applications' top-level windows as the desktop's window manager
// lists them: who owns each, its title, where it is and whether it shows.
// The meeting recorder reads it to find the window of a running meeting
// application whose participants' names it may read (only when the user has
// turned that on).
//
//   if (!app.desktop().window_list().supported(&why_not)) return unsupported(why_not);
//   if (auto windows = app.desktop().window_list().windows()) choose(*windows);
//
// Any thread. Answers are copies; windows open, move and close between calls.
// On an X11 desktop: platform/linux/x11_window_list.h (EWMH); simulated:
// platform/sim/window_list_sim.h. A Wayland session lets no program see
// other applications' windows: there the list is unsupported.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace platform {

struct DesktopWindow {
  uint32_t id = 0;            // the window system's id of the application's window
  int32_t pid = 0;            // the owning process; 0 when the window does not say
  std::string window_class;   // the application's class as its window names it (X11 WM_CLASS class: "zoom", "Google-chrome")
  std::string instance;       // the instance part of the same name ("zoom", "google-chrome"); empty when none
  std::string title;          // empty when the window has none
  Rect bounds;                // on the screen, in pixels (no window-manager frame)
  bool on_screen = false;     // shown now: mapped, not minimised, on the current workspace
  bool normal_layer = false;  // an ordinary application window: not a panel, dock, menu or a window kept above the others
  bool operator==(const DesktopWindow&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // Whether this desktop lets the program list and capture other
  // applications' windows; when not, why (a sentence).
  virtual bool supported(std::string* why_not = nullptr) const = 0;
  // Every top-level application window the window manager manages, bottom of
  // the stack first; nothing when the list cannot be read (no window manager,
  // or unsupported).
  virtual std::optional<std::vector<DesktopWindow>> windows() = 0;
};

// A list where no window can be seen, for desktops that keep other
// applications' windows to themselves; `why_not` is what supported() says.
std::shared_ptr<WindowList> unsupported_window_list(std::string why_not);

}  // namespace platform
