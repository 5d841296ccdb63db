/*
 * Answers questions about running applications by filtering or repackaging what the workspace
 * returns at that moment.
 */
#include "platform/workspace_queries.h"

namespace platform::workspace_queries {

std::vector<platform::RunningApplication> running_apps(platform::Workspace& workspace, std::string_view bundle_id) {
  std::vector<platform::RunningApplication> out;
  for (auto& app : workspace.running_applications()) {
    // The returned vector is a copy that lives for the whole loop, so its entries can be moved
    // out. The match is exact, and no match gives an empty result.
    if (app.bundle_id == bundle_id) out.push_back(std::move(app));
  }
  return out;
}

std::optional<int32_t> running_pid(platform::Workspace& workspace) {
  auto apps = running_apps(workspace, SYSTEM_SETTINGS_BUNDLE_ID);
  if (apps.empty()) return std::nullopt;
  return apps.front().pid;
}

std::optional<FrontmostApp> frontmost_app(platform::Workspace& workspace) {
  auto front = workspace.frontmost_application();
  if (!front) return std::nullopt;
  return FrontmostApp{std::move(front->name), std::move(front->bundle_id), front->pid};
}

}  // namespace platform::workspace_queries
