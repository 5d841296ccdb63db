// The network as the program sees it: which interface carries the default
// route (the speed test's VPN check).
//
//   auto iface = app.desktop().network().default_route_interface();   // "wg0", "eth0" or nothing
//
// Any thread. A Linux desktop reads the kernel's routing table
// (platform/linux/proc_net_route.h); the simulation answers "en0" until told
// otherwise. Never fails: no default route or a table that cannot be read
// give nothing.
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
