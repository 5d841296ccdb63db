// The speed test's VPN check against the simulated routing table.
#include "assistant/speed_test.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/sim_desktop.h"

namespace {

// Tunnel names count with different numbers behind them, and the match respects case: "utun3" is a
// VPN, "UTUN3" is not. Without a default route the answer is false.
TEST(SpeedTestVpnTest, TunnelInterfacesOnTheDefaultRouteCountAsVpn) {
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
    // All rows share one desktop, each overwriting the route of the row before. The assertion ends
    // the test if the simulator refuses the change, since the check would then read the old route.
    ASSERT_TRUE(testkit::sim(*desktop).apply_control({{"facility", "network"}, {"defaultRouteInterface", row.iface}}));
    EXPECT_EQ(assistant::speed_test::speed_test_vpn_active(desktop->network()), row.vpn);
  }
  EXPECT_FALSE(testkit::sim(*desktop).calls("network").empty());  // it asked the routing table each time
  // The last row left the desktop without a default route, so a new one is needed to see the
  // initial state.
  desktop = testkit::sim_desktop();
  EXPECT_FALSE(assistant::speed_test::speed_test_vpn_active(desktop->network()));  // the default route is "en0"
}

}  // namespace

namespace {

TEST(SpeedTestRequestTest, InstructionsThatAskForASpeedTest) {
  // Case and the spelling of "speed test" do not matter. Containing the phrase is not enough,
  // though: the eleven-word sentence is refused.
  const std::vector<std::pair<const char*, bool>> rows = {
      {"Run a speed test", true},
      {"SPEEDTEST please", true},
      {"speed-test", true},
      {"How fast is my internet?", true},
      {"check my Wi-Fi speed", true},
      {"what's my network bandwidth", true},
      {"Is my connection fast", false},
      {"test my bandwidth", true},
      {"breakfast network test", true},
      {"please could you run a quick speed test for me now", false},  // nine words
      {"?!", false},
  };
  for (const auto& [instruction, expected] : rows) {
    EXPECT_EQ(assistant::speed_test::is_request(instruction), expected) << instruction;
  }
}

}  // namespace
