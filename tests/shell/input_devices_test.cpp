/*
 * Gives the simulated desktop a set of devices and asks for them through the page's own command,
 * once for the list and once with the listing made to fail.
 */
#include <gtest/gtest.h>

#include "platform/sim/audio_host_sim.h"
#include "shell/shell_harness.h"

namespace {

using json = nlohmann::json;

// The Settings page's device list comes from the desktop's microphones,
// through the command the page calls.
TEST(InputDevicesCommand, AnswersTheDesktopsInputDevicesOrItsEnumerationError) {
  shelltest::ShellHarness shell;
  auto main = shell.page("main");
  ASSERT_TRUE(main);
  auto& audio = shell.sim().audio();
  // Four entries become two names: Speakers takes no input, and the second Desk Mic is dropped as
  // a duplicate. The rest keep their order.
  audio.set_devices({{.name = "Desk Mic"}, {.name = "Speakers", .supports_input = false}, {.name = "Headset"},
                     {.name = "Desk Mic"}});
  audio.set_default("Headset");
  auto listed = main->invoke("list_input_devices");
  ASSERT_TRUE(listed);
  ASSERT_TRUE((*listed)["ok"].get<bool>()) << listed->dump();
  EXPECT_EQ((*listed)["data"], json::parse(R"({"defaultDevice":"Headset","devices":["Desk Mic","Headset"]})"));

  audio.fail_listing("no sound server");
  auto failed = main->invoke("list_input_devices");
  ASSERT_TRUE(failed);
  EXPECT_FALSE((*failed)["ok"].get<bool>());
  EXPECT_NE(failed->dump().find("Failed to enumerate input devices: no sound server"), std::string::npos)
      << failed->dump();
}

}  // namespace
