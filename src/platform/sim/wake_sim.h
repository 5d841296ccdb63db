// Simulated wake notifications: tests wake the computer.
//
//   size_t ran = desktop.sim()->wake().wake();   // every observer runs on this thread
//
// Records {"call": "observe" | "stop_observing", "id"}. The dump shows
// {"observers": n}. Controls (POST /__test/platform):
//   {"facility": "wake", "action": "wake"}
#pragma once

#include <cstddef>
#include <memory>

#include "platform/sim/sim.h"
#include "platform/wake.h"

namespace platform::sim {

class SimWake : public WakeNotifications, public SimFacility {
 public:
  // The computer wakes: every observer runs on the calling thread, in the
  // order they were added. Answers how many ran.
  virtual size_t wake() = 0;
};

std::shared_ptr<SimWake> make_wake(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
