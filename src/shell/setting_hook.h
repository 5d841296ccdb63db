// The core's listener of "setting-changed": re-applies at once the settings
// whose effect lives in the core (the three hotkeys, the Dock policy, launch
// at login, sound effects, music pausing, the pill's position) and logs a few
// others as "[Settings] ..." lines on standard output.
//
//   app.listen("setting-changed", [&app](const nlohmann::json& p) { shell::handle_setting_changed(app, p); });
//
// The value is used as sent; the store is not read again and nothing is
// written back. A payload that is not {key, value} (or [key, value]), a key it
// does not know, or a value of another type is ignored without a line.
// Runs on the thread that delivers the event (a runtime worker for events of
// pages, which arrive one at a time in order).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace host {
class App;
}

namespace shell {

void handle_setting_changed(host::App& app, const nlohmann::json& payload);

}  // namespace shell
