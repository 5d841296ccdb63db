/*
 * Checks the resident memory that the simulated system info reports per process as JSON controls
 * change it. A control with a pid sets that process's own figure, one without sets the fallback
 * for the others, and a null figure removes whichever of the two it addresses.
 */
#include "platform/sim/system_info_sim.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"

namespace platform::sim {
namespace {

// Resident memory set through the test channel, as a run driven from outside
// sets it: one process's figure, or that of every process without its own.
TEST(SimSystemInfo, TheTestControlSetsProcessMemory) {
  SimDesktop desktop;
  const SimSystemInfo& info = desktop.system_info();
  EXPECT_FALSE(info.resident_bytes(4242)) << "no process memory until a test says so";

  ASSERT_TRUE(desktop.apply_control({{"facility", "system_info"}, {"residentBytes", 1000}, {"pid", 4242}}));
  ASSERT_TRUE(desktop.apply_control({{"facility", "system_info"}, {"residentBytes", 700}}));
  EXPECT_EQ(info.resident_bytes(4242), 1000u);
  EXPECT_EQ(info.resident_bytes(7), 700u) << "a process without a figure of its own";
  // The dump keys a process's figure by its pid as a string and the fallback as "others".
  EXPECT_EQ(desktop.dump()["system_info"]["state"]["residentBytes"], (nlohmann::json{{"4242", 1000}, {"others", 700}}));

  ASSERT_TRUE(desktop.apply_control({{"facility", "system_info"}, {"residentBytes", nullptr}, {"pid", 4242}}));
  EXPECT_EQ(info.resident_bytes(4242), 700u) << "its own figure taken back";
  ASSERT_TRUE(desktop.apply_control({{"facility", "system_info"}, {"residentBytes", nullptr}}));
  EXPECT_FALSE(info.resident_bytes(7));

  for (const auto& bad : {nlohmann::json{{"facility", "system_info"}, {"residentBytes", "lots"}},
                          nlohmann::json{{"facility", "system_info"}, {"residentBytes", -1}},
                          nlohmann::json{{"facility", "system_info"}, {"residentBytes", 5}, {"pid", "me"}}}) {
    EXPECT_FALSE(desktop.apply_control(bad)) << bad.dump();
  }
  // The last refused control held a valid figure beside a bad pid; had it been taken as the
  // fallback, this would read 5.
  EXPECT_FALSE(info.resident_bytes(7)) << "a refused control changes nothing";
}

}  // namespace
}  // namespace platform::sim
