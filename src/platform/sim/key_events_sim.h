// Simulated key events: every post is recorded as
// {"call": "post", "key": 9, "flags": 1048576, "down": true, "posted": true}.
//
//   desktop.sim()->key_events().fail_at("keyup alloc");   // key-up events fail from now on
//   auto strokes = desktop.sim()->key_events().posted();   // what reached the system, in order
//
// Failing steps: "CGEventSource" (every post fails), "keydown alloc" (key
// downs fail), "keyup alloc" (key ups fail); nothing: every post succeeds.
// The method is "CGEvent".
//
// Controls (POST /__test/platform):
//   {"facility": "key_events", "failAt": "keydown alloc"}   or null to post again
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_events.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimKeyEvents : public KeyEvents, public SimFacility {
 public:
  virtual void fail_at(std::optional<std::string> step) = 0;
  // The strokes posted successfully, oldest first.
  virtual std::vector<KeyStroke> posted() const = 0;
};

std::shared_ptr<SimKeyEvents> make_key_events(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
