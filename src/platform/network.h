// The network as the program sees it: which interface carries the default
// route (the speed test's VPN check).
//
//   auto iface = app.desktop().network().default_route_interface();   // "en0", "utun3" or nothing
//
// Any thread. The desktop's implementation asks the routing table ("route -n
// get default") with a budget of 2 s. Never fails: no default route, a query
// that fails or runs out of time all give nothing.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Network {
 public:
  virtual ~Network() = default;
  virtual std::optional<std::string> default_route_interface() = 0;
};

}  // namespace platform
