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
// The frontmost application's selection: while one is set, a Command-C key
// down that reaches the system makes that application copy it (another owner
// takes the pasteboard with it as plain text), as the Assistant's selection
// capture expects.
//
//   desktop.sim()->key_events().set_selection("Dear Sam,");   // nothing: no selection (the copy does nothing)
//
// Controls (POST /__test/platform):
//   {"facility": "key_events", "failAt": "keydown alloc"}   or null to post again
//   {"facility": "key_events", "selection": "Dear Sam,"}    or null for none
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_events.h"
#include "platform/sim/pasteboard_sim.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimKeyEvents : public KeyEvents, public SimFacility {
 public:
  virtual void fail_at(std::optional<std::string> step) = 0;
  // The strokes posted successfully, oldest first.
  virtual std::vector<KeyStroke> posted() const = 0;
  virtual void set_selection(std::optional<std::string> text) = 0;
};

// `pasteboard` receives the frontmost application's copies.
std::shared_ptr<SimKeyEvents> make_key_events(std::shared_ptr<CallLog> log,
                                              std::shared_ptr<SimPasteboard> pasteboard = nullptr);

}  // namespace platform::sim
