// The program's right to script another application (pausing a music
// player): the one question asked of the desktop's scripting facility, and
// the last answer it gave per application, kept in "settings.json" under
// "automationAccess.<bundle id>" for the permission rows and music pausing.
//
//   using namespace overlay::automation_access;
//   AutomationAccess now = automation(app.desktop().scripting(), "com.apple.Music", /*ask=*/false);
//   auto status = music_automation_access(app.desktop(), SettingsAccess::stored(), "com.spotify.client");
//   remember_automation_access(SettingsAccess::stored(), "com.apple.Music", AutomationAccess::Granted);
//
// Any thread. `automation` with ask true may show the system's consent
// prompt and blocks until it is answered; a write blocks on the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/desktop.h"
#include "platform/scripting.h"

namespace overlay::automation_access {

inline constexpr std::string_view AUTOMATION_ACCESS_PREFIX = "automationAccess.";

enum class AutomationAccess : uint8_t {
  Granted = 0,
  NotDetermined = 1,
  Denied = 2,
  NoAnswer = 3,  // the application does not run, or the system could not tell
};
// "granted", "notDetermined", "denied": the rows' and the cache's text.
// NoAnswer has no text of its own and reads "notDetermined".
std::string_view to_string(AutomationAccess access);

// May the program send events to the application with this bundle
// identifier? Music is asked about its pause event ("hook" "Paus"), any
// other application about any event ("****"). `ask` shows the prompt when the
// user was not asked yet. A code the system gives beyond the four known ones
// is logged ("[Permissions] Automation check for <id> returned <code>") and
// is NoAnswer; the next call asks again.
AutomationAccess automation(::platform::Scripting& scripting, std::string_view bundle_id, bool ask);

// Where the remembered answers are read and written.
struct SettingsAccess {
  std::function<std::optional<nlohmann::json>(std::string_view key)> read;
  std::function<common::Status(std::string_view key, const nlohmann::json& value)> write;
  // The program's settings store (host/settings.h).
  static SettingsAccess stored();
};

// While the application runs: the system's answer (asked without a prompt),
// remembered when it gave one. Otherwise, or when it could not tell: the
// remembered answer, NotDetermined when there is none or it is unreadable.
// Never NoAnswer. A remembered "denied" therefore stands for an application
// that does not run, even when the user has since allowed it, until it runs
// again.
AutomationAccess music_automation_access(::platform::Desktop& desktop, const SettingsAccess& settings,
                                         std::string_view bundle_id);
// Stores the answer's text and saves the file (a failed save is logged by the store).
void remember_automation_access(const SettingsAccess& settings, std::string_view bundle_id, AutomationAccess access);

}  // namespace overlay::automation_access
