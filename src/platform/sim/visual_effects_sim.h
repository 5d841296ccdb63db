// Simulated visual-effect views: remembers the views of each window and can
// refuse the next one.
//
//   platform::sim::visual_effects_sim().fail_next_add("main");
//
// Test-control: {"facility": "visual_effects", "failNextAdd": "main"}.
#pragma once

#include <string>

#include "platform/visual_effects.h"

namespace platform::sim {

class SimVisualEffects : public VisualEffects {
 public:
  // The next add_effect_view on that window fails with "effect_view_failed".
  virtual void fail_next_add(const std::string& window) = 0;
};

SimVisualEffects& visual_effects_sim();

}  // namespace platform::sim
