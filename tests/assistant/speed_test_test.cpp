// The speed test's VPN check against the simulated routing table.
#include "assistant/speed_test.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/sim_desktop.h"

namespace {

TEST(SpeedTestVpnTest, TunnelInterfacesOnTheDefaultRouteCountAsVpn) {
  // The check reads the desktop built last.
  auto desktop = testkit::sim_desktop();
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
    ASSERT_TRUE(testkit::sim(*desktop).apply_control({{"facility", "network"}, {"defaultRouteInterface", row.iface}}));
    EXPECT_EQ(assistant::speed_test::speed_test_vpn_active(), row.vpn);
  }
  EXPECT_FALSE(testkit::sim(*desktop).calls("network").empty());  // it asked the routing table each time
  desktop = testkit::sim_desktop();
  EXPECT_FALSE(assistant::speed_test::speed_test_vpn_active());  // the default route is "en0"
}

}  // namespace
