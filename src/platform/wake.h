// The system's "did wake" notification: the computer came back from sleep.
//
//   auto& wake = app.desktop().wake();
//   auto id = wake.observe_did_wake([] { ... });
//   wake.stop_observing(id);
//
// Any thread. Observers run on the thread that delivers the notification
// (logind's signal on the system bus: platform/linux/logind_wake.h; the
// thread that calls wake() in the simulation, platform/sim/wake_sim.h), in
// the order they were added.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using WakeObserverId = uint64_t;

class WakeNotifications {
 public:
  virtual ~WakeNotifications() = default;
  virtual WakeObserverId observe_did_wake(std::function<void()> observer) = 0;
  virtual void stop_observing(WakeObserverId id) = 0;
};

}  // namespace platform
