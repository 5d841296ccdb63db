// Small questions about other applications and the program's right to
// script them: which application is in front, whether one runs and with
// which process id, and whether the program may send it events.
//
//   auto& desktop = app.desktop();
//   using namespace overlay::macos_permissions;
//   if (auto front = frontmost_app(desktop.workspace())) log(front->name);
//   bool music_runs = !running_apps(desktop.workspace(), "com.apple.Music").empty();
//   AutomationAccess access = automation(desktop.scripting(), "com.apple.Music", /*ask=*/false);
//
// Every query is synchronous and keeps no state. Any thread; `automation`
// with ask true may show the system's consent prompt and blocks until it is
// answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripting.h"
#include "platform/workspace.h"

namespace overlay::macos_permissions {

enum class AutomationAccess : uint8_t {
  Granted = 0,
  NotDetermined = 1,
  Denied = 2,
  NoAnswer = 3,  // the application does not run, or the system could not tell
};

// "granted", "notDetermined", "denied"; "" for NoAnswer, which never reaches a row.
std::string_view to_string(AutomationAccess access);

inline constexpr std::string_view SYSTEM_SETTINGS_BUNDLE_ID = "com.apple.systempreferences";

struct FrontmostApp {
  std::string name;       // empty when the application has none
  std::string bundle_id;  // empty when the application has none
  int32_t pid = 0;
  bool operator==(const FrontmostApp&) const = default;
};

// Whether the program may send events to the application with this bundle
// identifier: for Music the check names its pause event ("hook" "Paus"),
// for any other application any event ("****"). A code the system gives
// beyond the four known ones is logged ("[Permissions] Automation check for
// <id> returned <code>") and is NoAnswer; the next call asks again.
AutomationAccess automation(::platform::Scripting& scripting, std::string_view bundle_id, bool ask);

// The running applications with that bundle identifier, in launch order.
std::vector<::platform::RunningApplication> running_apps(::platform::Workspace& workspace, std::string_view bundle_id);

// The process id of the first running System Settings, or nothing.
std::optional<int32_t> running_pid(::platform::Workspace& workspace);

// The frontmost application, or nothing when no application is in front.
std::optional<FrontmostApp> frontmost_app(::platform::Workspace& workspace);

}  // namespace overlay::macos_permissions
