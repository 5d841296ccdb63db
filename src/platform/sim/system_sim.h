// Simulated system: "macos" at version "14.5" until a test says otherwise.
//
//   desktop.sim()->system().set_version("15.1");
//
// The dump shows {"os": "macos", "version": ...}. Controls (POST /__test/platform):
//   {"facility": "system", "version": "15.1"}
#pragma once

#include <memory>
#include <string>

#include "platform/sim/sim.h"
#include "platform/system.h"

namespace platform::sim {

class SimSystem : public System, public SimFacility {
 public:
  virtual void set_version(std::string version) = 0;
};

std::shared_ptr<SimSystem> make_system();

}  // namespace platform::sim
