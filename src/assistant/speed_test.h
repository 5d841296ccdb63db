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

// Whether a spoken instruction asks to measure the internet connection: at
// most 8 words, and "speed test" or a word of each group (what, how much, the
// ask) inside it. The Assistant answers such an instruction locally.
bool is_request(std::string_view instruction);

}  // namespace assistant::speed_test
