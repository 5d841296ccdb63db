// The simulated privacy permissions: controls, decisions that stand once the
// user answered until a reset forgets them, and the automation answers of the
// applications it launches (asked of the scripting facility).
#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"

namespace {

using namespace std::chrono_literals;
using platform::MicrophoneAuthorization;
using platform::RunningApplication;
namespace code = platform::automation_code;

// Exercises the simulated permissions in two ways: through JSON controls, and through direct calls
// that follow a decision over time. A prepared answer takes effect when access is requested, and
// the decision then holds until a reset. Automation codes are kept by the scripting facility, but
// they depend on the applications that the permissions facility launches and terminates, because
// only a running application answers.
TEST(SimPermissions, ControlsSetTheMatrix) {
  platform::sim::SimDesktop sim;
  ASSERT_TRUE(sim.apply_control(nlohmann::json::parse(R"({"facility": "permissions", "microphone": "denied",
      "microphoneAnswer": null, "listenEvent": "granted", "screenCapture": true,
      "installed": [{"bundleId": "com.apple.Music", "name": "Music"}]})")));
  auto& p = sim.permissions();
  EXPECT_EQ(p.microphone_authorization(), MicrophoneAuthorization::Denied);
  EXPECT_EQ(p.listen_event_access(), platform::ListenEventAccess::Granted);
  EXPECT_TRUE(p.screen_capture_preflight());
  EXPECT_TRUE(p.application_installed("com.apple.Music"));
  EXPECT_FALSE(p.application_installed("com.spotify.client"));
  const auto state = sim.dump()["permissions"]["state"];
  // A null answer is kept as null, which stands for a prompt nobody answers, and not as a refusal.
  EXPECT_EQ(state["microphoneAnswer"], nullptr);

  EXPECT_FALSE(sim.apply_control({{"facility", "permissions"}, {"microphone", "maybe"}}));
  EXPECT_FALSE(sim.apply_control({{"facility", "permissions"}, {"listenEvent", 3}}));
  // Automation answers are the scripting facility's: set here, they would be lost.
  EXPECT_FALSE(sim.apply_control(nlohmann::json::parse(R"({"facility": "permissions",
      "automation": [{"bundleId": "com.apple.Music", "code": -1744, "askedCode": -1743}]})")));
}

TEST(SimPermissions, AnsweredPromptsStandUntilAReset) {
  platform::sim::SimDesktop sim;
  auto& p = sim.permissions();
  p.set_microphone_answer(false);
  // This request turns the prepared answer into a decision. Preparing another answer afterwards
  // changes nothing until the reset below.
  EXPECT_EQ(p.request_microphone_access(300s), false);
  p.set_microphone_answer(true);
  EXPECT_EQ(p.request_microphone_access(300s), false);  // refused once: no new prompt
  p.reset("Microphone", "com.tenwick.sorvane");
  EXPECT_EQ(p.microphone_authorization(), MicrophoneAuthorization::NotDetermined);
  // The reset dropped the decision but kept the prepared answer, so the true set before it applies
  // now.
  EXPECT_EQ(p.request_microphone_access(300s), true);
  p.set_microphone_answer(std::nullopt);
  p.reset("Microphone", "com.tenwick.sorvane");
  // An unanswered prompt gives no value, which callers must keep apart from false, a refusal.
  EXPECT_EQ(p.request_microphone_access(300s), std::nullopt);

  // Automation: only a running application answers; the prompt's answer
  // stands, and a refusal is not asked again.
  auto& scripting = sim.scripting();
  p.install("com.apple.Music", "Music");
  p.install("com.spotify.client", "Spotify");
  // The second argument is the code before any prompt, the third the code once the user was asked.
  scripting.set_automation("com.apple.Music", code::WOULD_REQUIRE_CONSENT, code::GRANTED);
  scripting.set_automation("com.spotify.client", code::NOT_PERMITTED, code::GRANTED);
  // Asking while the application is not running does not use up the prompt: after the launch the
  // code is still the one from before it.
  EXPECT_EQ(scripting.automation_permission("com.apple.Music", "hook", "Paus", true), code::PROCESS_NOT_FOUND);
  ASSERT_TRUE(p.launch_hidden("com.apple.Music"));
  ASSERT_TRUE(p.launch_hidden("com.spotify.client"));
  EXPECT_EQ(scripting.automation_permission("com.apple.Music", "hook", "Paus", false), code::WOULD_REQUIRE_CONSENT);
  EXPECT_EQ(scripting.automation_permission("com.apple.Music", "hook", "Paus", true), code::GRANTED);
  EXPECT_EQ(scripting.automation_permission("com.apple.Music", "hook", "Paus", false), code::GRANTED);
  // The GRANTED prepared for Spotify is never reached, since a standing refusal comes back even
  // when the call asks.
  EXPECT_EQ(scripting.automation_permission("com.spotify.client", "****", "****", true), code::NOT_PERMITTED);
  // The recorded call carries its arguments along with the code it returned, so a test can tell
  // whether a prompt was requested.
  EXPECT_EQ(sim.calls("scripting").back(), (nlohmann::json{{"call", "automation_permission"},
                                                           {"bundleId", "com.spotify.client"},
                                                           {"eventClass", "****"},
                                                           {"eventId", "****"},
                                                           {"ask", true},
                                                           {"code", code::NOT_PERMITTED}}));
  // Launching gave no pid to the test, so the running application is looked up by its bundle id to
  // terminate it.
  for (const auto& a : sim.workspace().running_applications()) {
    if (a.bundle_id == "com.apple.Music") p.terminate(a.pid);
  }
  EXPECT_EQ(scripting.automation_permission("com.apple.Music", "hook", "Paus", false), code::PROCESS_NOT_FOUND);
  // Never set: not asked yet, and the prompt goes unanswered.
  sim.workspace().set_running({RunningApplication{"Finder", "com.apple.finder", 90}});
  // An application without an entry behaves like one not asked yet, and asking leaves it so.
  EXPECT_EQ(scripting.automation_permission("com.apple.finder", "****", "****", true), code::WOULD_REQUIRE_CONSENT);
  EXPECT_FALSE(p.launch_hidden("com.apple.Safari"));  // not installed
}

}  // namespace
