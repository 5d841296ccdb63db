// Simulated modifier-key watcher: tests inject flags-changed events and can
// make the system refuse a watcher.
//
//   auto& taps = desktop.sim()->modifier_tap();
//   taps.inject(platform::KEY_RIGHT_OPTION, platform::FLAG_OPTION);   // right Option goes down
//   taps.inject(platform::KEY_RIGHT_OPTION, 0);                       // and up again
//   taps.refuse(true);                                                // create() now fails
//
// Records {"call": "create", "refused"} and {"call": "stop"}. The dump shows
// {"refused", "running", "created"}. Controls (POST /__test/platform):
//   {"facility": "modifier_tap", "action": "inject", "keyCode": 61, "flags": 524288}
//   {"facility": "modifier_tap", "action": "refuse" | "allow"}
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/modifier_tap.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimModifierTap : public ModifierTap, public SimFacility {
 public:
  // From now on create() fails with "tap_refused" (true) or succeeds (false).
  virtual void refuse(bool refused) = 0;
  // One event, handed to every watcher that is inside run() now; its handler
  // runs on the watcher's own thread. Returns once each of them has handled
  // it (or stopped, or 2 s have passed), with how many handled it. An event
  // while no watcher runs reaches nobody, like a key pressed before the
  // watcher started.
  virtual size_t inject(uint16_t key_code, uint64_t flags) = 0;
  // Watchers inside run() now.
  virtual size_t running() const = 0;
  // Watchers created so far (refusals not counted).
  virtual size_t created() const = 0;
};

std::shared_ptr<SimModifierTap> make_modifier_tap(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
