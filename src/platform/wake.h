// The system's "did wake" notification: the computer came back from sleep.
//
//   auto id = platform::wake_notifications().observe_did_wake([] { ... });
//   platform::wake_notifications().stop_observing(id);
//
// Any thread. Observers run on the thread that delivers the notification (the
// main thread on the desktop, the thread that calls wake() in the
// simulation), in the order they were added.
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

// The process-wide facility. Simulated on this platform.
WakeNotifications& wake_notifications();

namespace sim {
// The computer wakes: every observer runs on the calling thread. Answers how
// many observers ran. Test-control: {"facility": "wake", "action": "wake"}.
size_t wake();
}  // namespace sim

}  // namespace platform
