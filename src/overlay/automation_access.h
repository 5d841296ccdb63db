// What the program remembers of its right to script the music players, for
// the permission rows and for music pausing: the last answer the system gave
// per application, kept in "settings.json" under "automationAccess.<bundle id>".
//
//   using namespace overlay::automation_access;
//   auto status = music_automation_access(app.desktop(), SettingsAccess::stored(), "com.spotify.client");
//   remember_automation_access(SettingsAccess::stored(), "com.apple.Music", AutomationStatus::Granted);
//
// Any thread; the write blocks on the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/desktop.h"

namespace overlay::automation_access {

inline constexpr std::string_view AUTOMATION_ACCESS_PREFIX = "automationAccess.";

// As stored: granted 0, notDetermined 1, denied 2.
enum class AutomationStatus : uint8_t { Granted = 0, NotDetermined = 1, Denied = 2 };
// "granted", "notDetermined", "denied".
std::string_view to_string(AutomationStatus status);

// Where the answers are read and written.
struct SettingsAccess {
  std::function<std::optional<nlohmann::json>(std::string_view key)> read;
  std::function<common::Status(std::string_view key, const nlohmann::json& value)> write;
  // The program's settings store (host/settings.h).
  static SettingsAccess stored();
};

// While the application runs: the system's answer (asked without a prompt),
// remembered when it gave one. Otherwise, or when it could not tell: the
// remembered answer, notDetermined when there is none or it is unreadable.
// A remembered "denied" therefore stands for an application that does not
// run, even when the user has since allowed it, until it runs again.
AutomationStatus music_automation_access(::platform::Desktop& desktop, const SettingsAccess& settings,
                                         std::string_view bundle_id);
// Stores the answer and saves the file (a failed save is logged by the store).
void remember_automation_access(const SettingsAccess& settings, std::string_view bundle_id, AutomationStatus status);

}  // namespace overlay::automation_access
