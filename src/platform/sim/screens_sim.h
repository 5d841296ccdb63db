// Simulated screens: one notched 14-inch display by default.
//
//   desktop.sim()->screens().set_screens({...});   // plug displays in or out
//   desktop.sim()->screens().set_mouse(100, 200);
//
// Controls (POST /__test/platform): {"facility": "screens", "screens": [...], "mouse": [x, y],
// "leftButton": held}.
#pragma once

#include <memory>

#include "platform/screens.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimScreens : public Screens, public SimFacility {
 public:
  virtual void set_screens(std::vector<Screen> screens) = 0;
  virtual void set_mouse(double x, double y) = 0;
  virtual void set_left_button(bool held) = 0;
  // The default display: 1512 x 982 points at backing scale 2 with a notch.
  static Screen default_screen();
};

// The default display and the pointer at its centre.
std::shared_ptr<SimScreens> make_screens();

}  // namespace platform::sim
