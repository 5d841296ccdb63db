// Simulated computer name: "Simulated Computer" until a test names it.
//
//   desktop.sim()->computer_name().set_name("Studio");
//
// Records {"call": "name"} for every reading. The dump shows {"name": ...}.
// Controls (POST /__test/platform):
//   {"facility": "computer_name", "name": "Studio"}
#pragma once

#include <memory>
#include <string>

#include "platform/computer_name.h"
#include "platform/sim/sim.h"

namespace platform::sim {

inline constexpr const char* DEFAULT_COMPUTER_NAME = "Simulated Computer";

class SimComputerName : public ComputerName, public SimFacility {
 public:
  // Any bytes, white space and invalid UTF-8 included: name() answers them as they are.
  virtual void set_name(std::string name) = 0;
};

std::shared_ptr<SimComputerName> make_computer_name(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
