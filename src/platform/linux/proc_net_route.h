// The network facility of a Linux desktop: which interface carries the
// default route, from the kernel's IPv4 routing table ("/proc/net/route").
//
//   parts.network = platform::proc_net_route_network();   // "wg0", "eth0" or nothing
//
// The route that traffic to the internet takes: among the routes that are up
// and cover 0.0.0.0, the most specific one (a VPN's pair of half routes,
// 0.0.0.0/1 and 128.0.0.0/1, wins over the plain default route beneath
// them), then the lowest metric. Only the main table is visible there: a VPN
// that routes by policy rules alone (wg-quick's fwmark table) leaves the
// plain default route in place and is not seen.
//
// Any thread; each call reads the file anew (a few hundred bytes).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network.h"

namespace platform {

// The interface of that route in a table as the kernel prints it; nothing
// without one.
std::optional<std::string> default_route_interface_in(std::string_view table);

// Reads `path` on every call; a file that cannot be read gives nothing.
std::shared_ptr<Network> proc_net_route_network(std::string path = "/proc/net/route");

}  // namespace platform
