// What the program knows of the operating system it runs on.
//
//   auto version = app.desktop().system().os_version();   // "14.5"
//
// Any thread. This build stands in for the desktop the program was made for,
// so its system reports that desktop (platform/sim/system_sim.h).
#pragma once

#include <string>

namespace platform {

class System {
 public:
  virtual ~System() = default;
  // "macos".
  virtual std::string os_name() const = 0;
  // The system version as "major.minor".
  virtual std::string os_version() const = 0;
};

}  // namespace platform
