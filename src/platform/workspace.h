// The running applications as the desktop's workspace knows them, and which
// one is frontmost (owns the menu bar and the keyboard focus).
//
//   if (auto front = app.desktop().workspace().frontmost_application()) use(front->name, front->pid);
//
// Any thread. Never fails: no frontmost application is nothing. Answers are
// copies; applications start, quit and move to the front between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
  std::string name;       // the localised name; empty when the application has none
  std::string bundle_id;  // empty when the application has none
  int32_t pid = 0;
  bool operator==(const RunningApplication&) const = default;
};

// On an X11 desktop: platform/linux/x11_workspace.h; simulated: platform/sim/workspace_sim.h.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApplication> frontmost_application() = 0;
  // Every running application, in launch order.
  virtual std::vector<RunningApplication> running_applications() = 0;
  // Whether the frontmost application's focused window fills its screen, where
  // the workspace itself knows (an X11 window manager's _NET_WM_STATE);
  // nothing: ask the accessibility tree.
  virtual std::optional<bool> frontmost_window_is_fullscreen() { return std::nullopt; }
};

}  // namespace platform
