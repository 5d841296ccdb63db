/*
 * Answers questions about other applications by asking the platform's workspace and scripting
 * objects afresh each time. System result codes become a small enum, and the application list is
 * filtered by bundle identifier. Nothing is cached, so two calls in a row may differ.
 */
#include "overlay/macos_permissions.h"

#include "common/log.h"

namespace overlay::macos_permissions {

std::string_view to_string(AutomationAccess access) {
  switch (access) {
    case AutomationAccess::Granted: return "granted";
    case AutomationAccess::NotDetermined: return "notDetermined";
    case AutomationAccess::Denied: return "denied";
    case AutomationAccess::NoAnswer: return "";
  }
  // Reached only by a value outside the enumerators. Without a default case above, a compiler can
  // warn when a new enumerator has no text.
  return "";
}

AutomationAccess automation(::platform::Scripting& scripting, std::string_view bundle_id, bool ask) {
  namespace code = ::platform::automation_code;
  const bool music = bundle_id == "com.apple.Music";
  // The event class and event id are chosen together: Music gets its specific pair, and every
  // other application gets the wildcard for both.
  const int answer = scripting.automation_permission(bundle_id, music ? "hook" : "****", music ? "Paus" : "****", ask);
  switch (answer) {
    case code::GRANTED: return AutomationAccess::Granted;
    case code::NEEDS_CONSENT: return AutomationAccess::NotDetermined;
    case code::NOT_PERMITTED: return AutomationAccess::Denied;
    case code::NOT_RUNNING: return AutomationAccess::NoAnswer;
    default:
      common::log_err("Permissions",
                      "Automation check for " + std::string(bundle_id) + " returned " + std::to_string(answer));
      return AutomationAccess::NoAnswer;
  }
}

std::vector<::platform::RunningApplication> running_apps(::platform::Workspace& workspace, std::string_view bundle_id) {
  std::vector<::platform::RunningApplication> out;
  for (auto& app : workspace.running_applications()) {
    // Matches keep the order of the workspace's list, which is what makes front() in running_pid
    // the first one.
    if (app.bundle_id == bundle_id) out.push_back(std::move(app));
  }
  return out;
}

std::optional<int32_t> running_pid(::platform::Workspace& workspace) {
  auto apps = running_apps(workspace, SYSTEM_SETTINGS_BUNDLE_ID);
  if (apps.empty()) return std::nullopt;
  return apps.front().pid;
}

std::optional<FrontmostApp> frontmost_app(::platform::Workspace& workspace) {
  auto front = workspace.frontmost_application();
  if (!front) return std::nullopt;
  return FrontmostApp{std::move(front->name), std::move(front->bundle_id), front->pid};
}

}  // namespace overlay::macos_permissions
