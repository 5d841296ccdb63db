// Simulated visual-effect views: remembers the views of each window and can
// refuse the next one.
//
//   desktop.sim()->visual_effects().fail_next_add("main");
//
// Test-control: {"facility": "visual_effects", "failNextAdd": "main"}.
#pragma once

#include <memory>
#include <string>

#include "platform/sim/sim.h"
#include "platform/visual_effects.h"

namespace platform::sim {

class SimVisualEffects : public VisualEffects, public SimFacility {
 public:
  // The next add_effect_view on that window fails with "effect_view_failed".
  virtual void fail_next_add(const std::string& window) = 0;
};

std::shared_ptr<SimVisualEffects> make_visual_effects(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
