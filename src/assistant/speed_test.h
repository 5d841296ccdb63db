// The speed test's network check (the Assistant's speed-test card asks it
// before it measures, through the command speed_test_vpn_active).
//
//   bool vpn = assistant::speed_test::speed_test_vpn_active(app.desktop().network());
//
// Any thread; may block briefly while the routing table is read.
#pragma once

#include <string_view>

#include "platform/network.h"

namespace assistant::speed_test {

// True when the default route's interface is a tunnel: its name starts with
// "utun", "ipsec", "ppp", "tun", "tap" or "wg". False without a default route.
bool speed_test_vpn_active(platform::Network& network);

bool is_vpn_interface(std::string_view name);

}  // namespace assistant::speed_test
