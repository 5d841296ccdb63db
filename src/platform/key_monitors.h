// Key-down monitors: the program hears key presses meant for other
// applications (global: observed, never stopped) and for its own windows
// (local: the monitor may swallow the key).
//
//   auto& monitors = app.desktop().key_monitors();
//   auto global = monitors.add_global_key_down([](uint16_t key_code) { ... });
//   auto local = monitors.add_local_key_down([](uint16_t key_code) { return key_code == 53; });  // true: swallowed
//   monitors.remove(*global);
//
// A monitor the system does not create is nothing. Handlers run on the main
// thread on the desktop (the thread that presses in the simulation). Any
// thread; a handler must not add or remove monitors itself. On an X11 desktop
// (platform/linux/x11_key_monitors.h) handlers run on the watcher's thread and
// local monitors are never called; simulated: platform/sim/key_monitors_sim.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

inline constexpr uint16_t KEY_ESCAPE = 53;

using KeyMonitorId = uint64_t;

class KeyMonitors {
 public:
  virtual ~KeyMonitors() = default;
  virtual std::optional<KeyMonitorId> add_global_key_down(std::function<void(uint16_t key_code)> handler) = 0;
  // The handler answers true to swallow the key (the window never gets it).
  virtual std::optional<KeyMonitorId> add_local_key_down(std::function<bool(uint16_t key_code)> handler) = 0;
  // Unknown ids are ignored.
  virtual void remove(KeyMonitorId id) = 0;
};

}  // namespace platform
