#include "assistant/speed_test.h"

#include <array>

#include "platform/network.h"

namespace assistant::speed_test {

bool is_vpn_interface(std::string_view name) {
  // Tunnel interfaces of the system VPN client, IPsec, PPP, OpenVPN-style tun/tap and WireGuard.
  static constexpr std::array<std::string_view, 6> PREFIXES = {"utun", "ipsec", "ppp", "tun", "tap", "wg"};
  for (auto prefix : PREFIXES) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool speed_test_vpn_active(platform::Network& network) {
  auto iface = network.default_route_interface();
  return iface && is_vpn_interface(*iface);
}

}  // namespace assistant::speed_test
