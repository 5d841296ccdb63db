// Simulated menu bar: items get frames from the right edge of the main screen
// leftwards; tests click them.
//
//   platform::sim::status_bar_sim().click(id, {MouseButton::Left, ButtonState::Up});
#pragma once

#include "platform/status_bar.h"

namespace platform::sim {

class SimStatusBar : public StatusBar {
 public:
  // Delivers a click to the item's handler on the calling thread; false when the item is gone.
  virtual bool click(StatusItemId id, StatusItemClick click) = 0;
  // The image the item shows now.
  virtual std::optional<StatusItemImage> image_of(StatusItemId id) const = 0;
  // Makes the next create_item fail.
  virtual void fail_next_create() = 0;
};

SimStatusBar& status_bar_sim();

}  // namespace platform::sim
