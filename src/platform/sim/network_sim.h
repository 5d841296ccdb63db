// Simulated network: a default route over "en0" until a test says otherwise.
//
//   desktop.sim()->network().set_default_route_interface("utun4");   // or std::nullopt: no route
//
// Records {"call": "default_route_interface"}. Controls (POST /__test/platform):
//   {"facility": "network", "defaultRouteInterface": "utun4"}   (or null)
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/network.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimNetwork : public Network, public SimFacility {
 public:
  virtual void set_default_route_interface(std::optional<std::string> name) = 0;
};

std::shared_ptr<SimNetwork> make_network(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
