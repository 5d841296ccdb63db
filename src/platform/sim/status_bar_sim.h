// Simulated menu bar: items get frames from the right edge of the main screen
// leftwards; tests click them.
//
//   desktop.sim()->status_bar().click(id, {MouseButton::Left, ButtonState::Up});
//   desktop.sim()->status_bar().set_button(id, StatusButton{22, 24, false});
//
// Test-control: {"facility": "status_bar", "action": "click", ...} and
// {"facility": "status_bar", "action": "button", "width": 22, "height": 24,
// "flipped": false} (or "none": true); without "id" the first item.
#pragma once

#include <memory>

#include "platform/screens.h"
#include "platform/sim/sim.h"
#include "platform/status_bar.h"

namespace platform::sim {

class SimStatusBar : public StatusBar, public SimFacility {
 public:
  // Delivers a click to the item's handler on the calling thread; false when the item is gone.
  virtual bool click(StatusItemId id, StatusItemClick click) = 0;
  // The image the item shows now.
  virtual std::optional<StatusItemImage> image_of(StatusItemId id) const = 0;
  // Makes the next create_item fail.
  virtual void fail_next_create() = 0;
  // Gives the item a button of that shape, or none.
  virtual void set_button(StatusItemId id, std::optional<StatusButton> button) = 0;
};

// No items; frames are placed on the main screen of `screens`.
std::shared_ptr<SimStatusBar> make_status_bar(std::shared_ptr<CallLog> log, std::shared_ptr<Screens> screens);

}  // namespace platform::sim
