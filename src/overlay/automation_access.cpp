/*
 * Finds out whether an application may be automated and remembers the answer in the settings. The
 * live permission check is used when the application is running; a definite answer is stored under
 * a key of its own for that bundle and returned. When it is not running, or the check gives no
 * answer, the last stored answer stands in. Settings are reached through a pair of replaceable
 * functions, either of which may be empty.
 */
#include "overlay/automation_access.h"

#include <string>

#include "common/log.h"
#include "host/settings.h"
#include "platform/workspace_queries.h"

namespace overlay::automation_access {
namespace {

std::string cache_key(std::string_view bundle) { return std::string(AUTOMATION_ACCESS_PREFIX) + std::string(bundle); }

}  // namespace

std::string_view to_string(AutomationAccess access) {
  switch (access) {
    case AutomationAccess::Granted: return "granted";
    case AutomationAccess::Denied: return "denied";
    // NoAnswer shares this text, so a stored value cannot tell the two apart when read back.
    case AutomationAccess::NotDetermined:
    case AutomationAccess::NoAnswer: return "notDetermined";
  }
  return "notDetermined";
}

AutomationAccess automation(::platform::Scripting& scripting, std::string_view bundle_id, bool ask) {
  namespace code = ::platform::automation_code;
  const bool music = bundle_id == "com.apple.Music";
  const int answer = scripting.automation_permission(bundle_id, music ? "hook" : "****", music ? "Paus" : "****", ask);
  switch (answer) {
    case code::GRANTED: return AutomationAccess::Granted;
    case code::WOULD_REQUIRE_CONSENT: return AutomationAccess::NotDetermined;
    case code::NOT_PERMITTED: return AutomationAccess::Denied;
    case code::PROCESS_NOT_FOUND: return AutomationAccess::NoAnswer;
    default:
      common::log_err("Permissions",
                      "Automation check for " + std::string(bundle_id) + " returned " + std::to_string(answer));
      // An unknown code is logged and treated as no answer, so music_automation_access falls back
      // to the stored value and does not overwrite it.
      return AutomationAccess::NoAnswer;
  }
}

SettingsAccess SettingsAccess::stored() {
  return {[](std::string_view key) { return host::stored_setting(key); },
          [](std::string_view key, const nlohmann::json& value) { return host::store_value(key, value); }};
}

AutomationAccess music_automation_access(::platform::Desktop& desktop, const SettingsAccess& settings,
                                         std::string_view bundle) {
  if (!platform::workspace_queries::running_apps(desktop.workspace(), bundle).empty()) {
    const AutomationAccess now = automation(desktop.scripting(), bundle, /*ask=*/false);
    // A missing answer is not remembered, since that would replace an earlier "granted" or
    // "denied" with "notDetermined".
    if (now != AutomationAccess::NoAnswer) {
      remember_automation_access(settings, bundle, now);
      return now;
    }
  }
  // No reader, no stored value or one that is not a string all end as empty text, and so as
  // NotDetermined.
  auto cached = settings.read ? settings.read(cache_key(bundle)) : std::nullopt;
  const std::string text = cached && cached->is_string() ? cached->get<std::string>() : std::string();
  if (text == "granted") return AutomationAccess::Granted;
  if (text == "denied") return AutomationAccess::Denied;
  return AutomationAccess::NotDetermined;
}

void remember_automation_access(const SettingsAccess& settings, std::string_view bundle, AutomationAccess access) {
  // Best effort: a failed write is ignored, and the caller still has the live answer.
  if (settings.write) (void)settings.write(cache_key(bundle), std::string(to_string(access)));
}

}  // namespace overlay::automation_access
