// The simulated privacy permissions: controls, and decisions that stand once
// the user answered until a reset forgets them.
#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"

namespace {

using namespace std::chrono_literals;
using platform::MicrophoneAuthorization;
using platform::RunningApplication;
namespace code = platform::automation_code;

TEST(SimPermissions, ControlsSetTheMatrix) {
  platform::sim::SimDesktop sim;
  ASSERT_TRUE(sim.apply_control(nlohmann::json::parse(R"({"facility": "permissions", "microphone": "denied",
      "microphoneAnswer": null, "listenEvent": "granted", "screenCapture": true,
      "automation": [{"bundleId": "com.apple.Music", "code": -1744, "askedCode": -1743}],
      "installed": [{"bundleId": "com.apple.Music", "name": "Music"}]})")));
  auto& p = sim.permissions();
  EXPECT_EQ(p.microphone_authorization(), MicrophoneAuthorization::Denied);
  EXPECT_EQ(p.listen_event_access(), platform::ListenEventAccess::Granted);
  EXPECT_TRUE(p.screen_capture_preflight());
  EXPECT_TRUE(p.application_installed("com.apple.Music"));
  EXPECT_FALSE(p.application_installed("com.spotify.client"));
  const auto state = sim.dump()["permissions"]["state"];
  EXPECT_EQ(state["microphoneAnswer"], nullptr);
  EXPECT_EQ(state["automation"]["com.apple.Music"]["askedCode"], -1743);

  EXPECT_FALSE(sim.apply_control({{"facility", "permissions"}, {"microphone", "maybe"}}));
  EXPECT_FALSE(sim.apply_control({{"facility", "permissions"}, {"listenEvent", 3}}));
}

TEST(SimPermissions, AnsweredPromptsStandUntilAReset) {
  platform::sim::SimDesktop sim;
  auto& p = sim.permissions();
  p.set_microphone_answer(false);
  EXPECT_EQ(p.request_microphone_access(300s), false);
  p.set_microphone_answer(true);
  EXPECT_EQ(p.request_microphone_access(300s), false);  // refused once: no new prompt
  p.reset("Microphone", "com.tenwick.sorvane");
  EXPECT_EQ(p.microphone_authorization(), MicrophoneAuthorization::NotDetermined);
  EXPECT_EQ(p.request_microphone_access(300s), true);
  p.set_microphone_answer(std::nullopt);
  p.reset("Microphone", "com.tenwick.sorvane");
  EXPECT_EQ(p.request_microphone_access(300s), std::nullopt);

  // Apple Events: only a running application answers; the prompt's answer stands.
  p.install("com.apple.Music", "Music");
  p.set_automation("com.apple.Music", code::WOULD_REQUIRE_CONSENT, code::GRANTED);
  EXPECT_EQ(p.automation_permission("com.apple.Music", "hook", "Paus", true), code::PROCESS_NOT_FOUND);
  ASSERT_TRUE(p.launch_hidden("com.apple.Music"));
  EXPECT_EQ(p.automation_permission("com.apple.Music", "hook", "Paus", false), code::WOULD_REQUIRE_CONSENT);
  EXPECT_EQ(p.automation_permission("com.apple.Music", "hook", "Paus", true), code::GRANTED);
  EXPECT_EQ(p.automation_permission("com.apple.Music", "hook", "Paus", false), code::GRANTED);
  for (const auto& a : sim.workspace().running_applications()) {
    if (a.bundle_id == "com.apple.Music") p.terminate(a.pid);
  }
  EXPECT_EQ(p.automation_permission("com.apple.Music", "hook", "Paus", false), code::PROCESS_NOT_FOUND);
  EXPECT_FALSE(p.launch_hidden("com.spotify.client"));  // not installed
}

}  // namespace
