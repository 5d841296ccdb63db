// Launch at login ("launchAtLogin"): the program starts at login only through
// the system login item of its own application, never through a launch agent.
//
//   shell::login_item::sync(app, host::stored_bool("launchAtLogin", false));   // once, at start
//   shell::login_item::set(app, true);                                          // on every change
//
// When the system refuses a change, the failure is logged ("[Settings] Launch
// at login (true) failed: ...") and, if the system's state differs from what
// was asked, that state is stored as "launchAtLogin" and announced to every
// window with "setting-changed", so the Settings switch never shows a state
// the system refused. Any thread (the setup hook, the setting-changed hook);
// storing blocks on the disk.
#pragma once

#include <string>

namespace host {
class App;
}

namespace shell::login_item {

// Removes a launch agent an older build left, then registers or unregisters
// the login item when its state (enabled or awaiting approval counts as on)
// differs from `wanted`. Never fails.
void sync(host::App& app, bool wanted);

// Registers (true) or unregisters (false) the login item, without looking at
// its state first.
void set(host::App& app, bool enabled);

// The words of the log line for a system error number.
std::string describe_error(int system_error);

}  // namespace shell::login_item
