// The observer of the system's wake notification.
//
//   dictation::macos_wake_monitor::install_system_wake_monitor(app, dictation::handle_system_wake);
//
// The first call installs one observer and logs "[Wake] Installed macOS
// workspace wake observer."; later calls do nothing. On every wake the
// callback runs on the main thread with the application, then
// "system-did-wake" is emitted. Any thread.
#pragma once

#include <functional>

namespace host {
class App;
}

namespace dictation::macos_wake_monitor {

using WakeCallback = std::function<void(host::App&)>;
void install_system_wake_monitor(host::App& app, WakeCallback callback);

// Tests: removes the observer so the next call installs again.
void reset_for_tests();

}  // namespace dictation::macos_wake_monitor
