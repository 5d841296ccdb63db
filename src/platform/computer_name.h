// The computer's name as its owner set it, for telling the user's computers
// apart (a meeting names the computer that holds its recording).
//
//   std::string name = app.desktop().computer_name().name();   // "" when none is set
//
// Any thread. name() may ask the system bus and read files, so it blocks for
// a moment (at most about a second): call it off the main thread. The Linux
// computer's name comes from platform/linux/hostnamed_computer_name.h; the
// simulation's from platform/sim/computer_name_sim.h.
#pragma once

#include <string>

namespace platform {

class ComputerName {
 public:
  virtual ~ComputerName() = default;
  // The name as set, byte for byte (not trimmed, not checked as UTF-8); ""
  // when the computer has none or it can't be read. Never fails.
  virtual std::string name() const = 0;
};

}  // namespace platform
