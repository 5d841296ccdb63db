#include "overlay/automation_access.h"

#include <string>

#include "host/settings.h"
#include "overlay/macos_permissions.h"

namespace overlay::automation_access {
namespace {

std::string cache_key(std::string_view bundle) { return std::string(AUTOMATION_ACCESS_PREFIX) + std::string(bundle); }

}  // namespace

std::string_view to_string(AutomationStatus status) {
  switch (status) {
    case AutomationStatus::Granted: return "granted";
    case AutomationStatus::NotDetermined: return "notDetermined";
    case AutomationStatus::Denied: return "denied";
  }
  return "notDetermined";
}

SettingsAccess SettingsAccess::stored() {
  return {[](std::string_view key) { return host::stored_setting(key); },
          [](std::string_view key, const nlohmann::json& value) { return host::store_value(key, value); }};
}

AutomationStatus music_automation_access(::platform::Desktop& desktop, const SettingsAccess& settings,
                                         std::string_view bundle) {
  using macos_permissions::AutomationAccess;
  if (!macos_permissions::running_apps(desktop.workspace(), bundle).empty()) {
    std::optional<AutomationStatus> status;
    switch (macos_permissions::automation(desktop.scripting(), bundle, /*ask=*/false)) {
      case AutomationAccess::Granted: status = AutomationStatus::Granted; break;
      case AutomationAccess::NotDetermined: status = AutomationStatus::NotDetermined; break;
      case AutomationAccess::Denied: status = AutomationStatus::Denied; break;
      case AutomationAccess::NoAnswer: break;
    }
    if (status) {
      remember_automation_access(settings, bundle, *status);
      return *status;
    }
  }
  auto cached = settings.read ? settings.read(cache_key(bundle)) : std::nullopt;
  const std::string text = cached && cached->is_string() ? cached->get<std::string>() : std::string();
  if (text == "granted") return AutomationStatus::Granted;
  if (text == "denied") return AutomationStatus::Denied;
  return AutomationStatus::NotDetermined;
}

void remember_automation_access(const SettingsAccess& settings, std::string_view bundle, AutomationStatus status) {
  if (settings.write) (void)settings.write(cache_key(bundle), std::string(to_string(status)));
}

}  // namespace overlay::automation_access
