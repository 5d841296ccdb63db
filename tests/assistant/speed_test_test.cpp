// The speed test's VPN check against the simulated routing table.
#include "assistant/speed_test.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/runtime_clock.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sim/install.h"
#include "platform/sim/sim.h"

namespace {

TEST(SpeedTestVpnTest, TunnelInterfacesOnTheDefaultRouteCountAsVpn) {
  platform::sim::install_all();
  const auto desktop = platform::sim::make_desktop(host::runtime_clock());
  struct Row {
    nlohmann::json iface;  // null: no default route
    bool vpn;
  };
  const std::vector<Row> rows = {
      {"en0", false}, {"utun3", true}, {"ipsec0", true}, {"ppp0", true}, {"tun1", true},
      {"tap0", true}, {"wg0", true},   {"bridge0", false}, {"en5", false}, {"UTUN3", false},
      {nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.iface.dump());
    ASSERT_TRUE(platform::sim::apply_control({{"facility", "network"}, {"defaultRouteInterface", row.iface}}));
    EXPECT_EQ(assistant::speed_test::speed_test_vpn_active(desktop->network()), row.vpn);
  }
  EXPECT_FALSE(platform::sim::calls("network").empty());  // it asked the routing table each time
  platform::sim::reset_all();
  EXPECT_FALSE(assistant::speed_test::speed_test_vpn_active(desktop->network()));  // the default route is "en0"
}

}  // namespace
