// Simulated screens: one notched 14-inch display by default.
//
//   platform::sim::screens_sim().set_screens({...});   // plug displays in or out
//   platform::sim::screens_sim().set_mouse(100, 200);
#pragma once

#include "platform/screens.h"

namespace platform::sim {

class SimScreens : public Screens {
 public:
  virtual void set_screens(std::vector<Screen> screens) = 0;
  virtual void set_mouse(double x, double y) = 0;
  // The default display: 1512 x 982 points at backing scale 2 with a notch.
  static Screen default_screen();
};

SimScreens& screens_sim();

}  // namespace platform::sim
