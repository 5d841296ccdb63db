// Small questions of the workspace about other applications: which
// application is in front, and whether one runs and with which process id.
//
//   auto& desktop = app.desktop();
//   using namespace platform::workspace_queries;
//   if (auto front = frontmost_app(desktop.workspace())) log(front->name);
//   bool music_runs = !running_apps(desktop.workspace(), "com.apple.Music").empty();
//
// Every query is synchronous and keeps no state. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"

namespace platform::workspace_queries {

inline constexpr std::string_view SYSTEM_SETTINGS_BUNDLE_ID = "com.apple.systempreferences";

struct FrontmostApp {
  std::string name;       // empty when the application has none
  std::string bundle_id;  // empty when the application has none
  int32_t pid = 0;
  bool operator==(const FrontmostApp&) const = default;
};

// The running applications with that bundle identifier, in launch order.
std::vector<platform::RunningApplication> running_apps(platform::Workspace& workspace, std::string_view bundle_id);

// The process id of the first running System Settings, or nothing.
std::optional<int32_t> running_pid(platform::Workspace& workspace);

// The frontmost application, or nothing when no application is in front.
std::optional<FrontmostApp> frontmost_app(platform::Workspace& workspace);

}  // namespace platform::workspace_queries
