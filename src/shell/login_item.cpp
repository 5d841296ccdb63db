#include "shell/login_item.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/extensions.h"
#include "host/window.h"
#include "platform/login_item.h"
#include "host/settings.h"

namespace shell::login_item {
namespace {

constexpr std::string_view KEY = "launchAtLogin";

// The system refused the change: keep the stored value and the windows in
// line with what the system will actually do.
void correct_refused_change(host::App& app, bool asked) {
  const bool actual = platform::counts_as_on(app.desktop().login_item().status());
  if (actual == asked) return;
  (void)host::store_value(KEY, actual);
  // To the windows only: the core's own listener must not take this for a
  // new wish and ask the system again.
  const nlohmann::json payload = to_json(host::SettingChangedPayload{std::string(KEY), actual});
  for (const auto& label : host::window_labels()) app.emit_to(label, std::string(host::SETTING_CHANGED_EVENT), payload);
}

}  // namespace

std::string describe_error(int code) {
  std::string what;
  switch (code) {
    case 1: what = "the operation is not permitted"; break;
    case 2: what = "an internal failure of the service manager"; break;
    case 3: what = "the application's signature is not valid"; break;
    case 4: what = "authorization failed"; break;
    case 5: what = "the helper tool is not valid"; break;
    case 6: what = "the login item was not found"; break;
    case 7: what = "the service is unavailable"; break;
    case 8: what = "the login item's property list was not found"; break;
    case 9: what = "the login item must be enabled first"; break;
    case 10: what = "the login item's property list is not valid"; break;
    case 11: what = "the user denied the launch"; break;
    case 12: what = "the login item is already registered"; break;
    default: what = "unknown error"; break;
  }
  return what + " (ServiceManagement error " + std::to_string(code) + ")";
}

void set(host::App& app, bool enabled) {
  auto& item = app.desktop().login_item();
  auto refused = enabled ? item.register_app() : item.unregister_app();
  if (!refused) return;
  common::log_out("Settings", std::string("Launch at login (") + (enabled ? "true" : "false") +
                                  ") failed: " + describe_error(*refused));
  correct_refused_change(app, enabled);
}

void sync(host::App& app, bool wanted) {
  if (auto legacy = host::autostart_of(app)) {
    auto enabled = legacy->is_enabled(app);
    if (enabled && *enabled) (void)legacy->disable(app);  // errors are ignored: nothing more can be done
  }
  if (platform::counts_as_on(app.desktop().login_item().status()) == wanted) return;
  set(app, wanted);
}

}  // namespace shell::login_item
