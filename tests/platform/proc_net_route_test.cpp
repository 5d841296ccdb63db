// The default route's interface from the kernel's routing table, and the
// speed test's VPN check on top of it.
#include "platform/linux/proc_net_route.h"

#include <gtest/gtest.h>

#include "assistant/speed_test.h"
#include "support/temp_dir.h"

namespace {

// The parser has to step over this line of column names: the row with the header alone expects no
// interface.
const std::string HEADER =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT                    \n";

std::string route(const std::string& iface, const std::string& destination, const std::string& flags, int metric,
                  const std::string& mask) {
  return iface + "\t" + destination + "\t0100A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" + mask +
         "\t0\t0\t0                                                                               \n";
}

TEST(ProcNetRouteTest, TheInterfaceTrafficToTheInternetTakes) {
  struct Row {
    const char* name;
    std::string table;
    std::optional<std::string> iface;
    bool vpn;
  };
  const std::string lan = route("eth0", "0002A8C0", "0001", 0, "00FFFFFF");
  const std::vector<Row> rows = {
      {"default via wg0", HEADER + route("wg0", "00000000", "0003", 0, "00000000") + lan, "wg0", true},
      {"default via eth0", HEADER + route("eth0", "00000000", "0003", 100, "00000000") + lan, "eth0", false},
      {"no default route", HEADER + lan, std::nullopt, false},
      {"the lower metric wins", HEADER + route("eth0", "00000000", "0003", 600, "00000000") +
                                    route("ppp0", "00000000", "0003", 50, "00000000"),
       "ppp0", true},
      {"a VPN's half route over the default", HEADER + route("eth0", "00000000", "0003", 0, "00000000") +
                                                  route("tun0", "00000000", "0001", 0, "00000080") +
                                                  route("tun0", "00000080", "0001", 0, "00000080"),
       "tun0", true},
      {"a route that is down", HEADER + route("wg0", "00000000", "0002", 0, "00000000") +
                                   route("eth0", "00000000", "0003", 100, "00000000"),
       "eth0", false},
      {"the header alone", HEADER, std::nullopt, false},
      {"empty", "", std::nullopt, false},
  };
  testkit::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::default_route_interface_in(row.table), row.iface);
    testkit::write_file(dir.path() / "route", row.table);
    // The same table now goes through a file, with a new network object for each row.
    auto network = platform::proc_net_route_network((dir.path() / "route").string());
    EXPECT_EQ(assistant::speed_test::speed_test_vpn_active(*network), row.vpn);
  }
  // A missing file still gives an object to ask; it just knows no interface.
  EXPECT_FALSE(platform::proc_net_route_network((dir.path() / "missing").string())->default_route_interface());
}

}  // namespace
