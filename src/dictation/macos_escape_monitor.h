// Escape dismisses the overlay while it accepts clicks, whichever application
// has the keyboard: a global key-down monitor sees Escape pressed in other
// applications (the key still reaches them), a local one Escape pressed in
// this program's windows (the key is swallowed there).
//
//   auto& escape = dictation::state(app).escape;
//   escape.install(app, [](host::App& a) { dictation::execute_overlay_panic_reset(a); });   // replaces an installed pair
//   escape.remove();
//
// Any other key passes untouched. The callback runs where the desktop
// delivers the key (the main thread). install and remove: any thread, never
// from inside the callback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/key_monitors.h"

namespace host {
class App;
}
namespace platform {
class Desktop;
}

namespace dictation::macos_escape_monitor {

using EscapeCallback = std::function<void(host::App&)>;

class EscapeMonitor {
 public:
  EscapeMonitor() = default;
  EscapeMonitor(const EscapeMonitor&) = delete;
  EscapeMonitor& operator=(const EscapeMonitor&) = delete;
  ~EscapeMonitor() { remove(); }

  // Removes the installed pair, then adds a global and a local monitor that
  // call `callback` with the application on Escape. A monitor the desktop
  // does not create is left out.
  void install(host::App& app, EscapeCallback callback);
  void remove();
  bool installed() const;

 private:
  void remove_locked();

  mutable std::mutex mu_;  // guards the three below
  std::shared_ptr<platform::Desktop> desktop_;
  std::optional<platform::KeyMonitorId> global_;
  std::optional<platform::KeyMonitorId> local_;
};

}  // namespace dictation::macos_escape_monitor
