// The observer of the system's wake notification.
//
//   dictation::state(app).wake.install(app, dictation::handle_system_wake);
//
// The first install puts one observer on the application's desktop and logs
// "[Wake] Installed macOS workspace wake observer."; later calls do nothing.
// On every wake the callback runs on the main thread with the application
// (handle_system_wake emits "system-did-wake" at its end). stop() (the application's exit, or the
// monitor's end) takes the observer off. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/wake.h"

namespace host {
class App;
}
namespace platform {
class Desktop;
}

namespace dictation::macos_wake_monitor {

using WakeCallback = std::function<void(host::App&)>;

class WakeMonitor {
 public:
  WakeMonitor() = default;
  WakeMonitor(const WakeMonitor&) = delete;
  WakeMonitor& operator=(const WakeMonitor&) = delete;
  ~WakeMonitor() { stop(); }

  void install(host::App& app, WakeCallback callback);
  // Takes the observer off; the next install puts one on again.
  void stop();

 private:
  std::mutex mu_;  // guards the two below
  std::shared_ptr<platform::Desktop> desktop_;
  std::optional<platform::WakeObserverId> observer_;
};

}  // namespace dictation::macos_wake_monitor
