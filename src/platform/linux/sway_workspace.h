// The frontmost application on sway (and other compositors that speak its
// IPC, i3's protocol on the socket SWAYSOCK names): the focused window of
// its tree, known by its application id (a native Wayland client) or its
// X11 class (an XWayland one), which is its name and identifier both. Wayland
// itself tells a program nothing of other applications' windows; this is
// how a sway session does. The answer is kept as sway announces changes to
// windows and workspaces (a subscription of its own), so asking costs no
// round trip; until the first announcement, or once the subscription ended,
// each question is one request answered within `limit`.
//
//   if (auto ws = platform::sway_workspace(&why_not)) parts.workspace = ws;
//   auto front = ws->frontmost_application();   // {"foot", "foot", 4242}
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/workspace.h"

namespace platform {

// Null, with the reason, when SWAYSOCK names no socket that answers.
std::shared_ptr<Workspace> sway_workspace(std::string* why_not,
                                          std::chrono::milliseconds limit = std::chrono::milliseconds(300));

// The focused window of a sway tree (get_tree's answer) as an application;
// nothing when no window has the focus. Whether it is an XWayland window
// and whether it fills its output come with it.
struct SwayFocus {
  RunningApplication app;
  bool xwayland = false;
  bool fullscreen = false;
};
std::optional<SwayFocus> sway_focused(const nlohmann::json& tree);

}  // namespace platform
