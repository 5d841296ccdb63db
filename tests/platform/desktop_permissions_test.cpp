// The permissions a Linux desktop answers: the microphone from the sound
// server's capture sources, keyboard and screen from the X display; nothing
// that a fresh start could answer differently from the last one.
#include "platform/linux/desktop_permissions.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pulse_audio_host.h"
#include "platform/sim/audio_host_sim.h"

namespace {

using platform::ListenEventAccess;
using platform::MicrophoneAuthorization;

TEST(DesktopPermissionsTest, TheMicrophoneIsThereExactlyWhileTheSoundServerOffersASource) {
  auto audio = platform::sim::make_audio_host(std::make_shared<platform::sim::CallLog>());
  auto perms = platform::linux_permissions(audio, true);

  // Only an output's monitor: no microphone.
  audio->set_devices({{.name = "Speakers", .supports_input = false}});
  EXPECT_EQ(perms->microphone_authorization(), MicrophoneAuthorization::Denied);
  EXPECT_EQ(perms->request_microphone_access(std::chrono::seconds(1)), false);

  audio->set_devices({{.name = "Speakers", .supports_input = false}, {.name = "Headset"}});
  EXPECT_EQ(perms->microphone_authorization(), MicrophoneAuthorization::Authorized);
  EXPECT_EQ(perms->request_microphone_access(std::chrono::seconds(1)), true);

  audio->fail_listing("connection refused");
  EXPECT_EQ(perms->microphone_authorization(), MicrophoneAuthorization::Denied);
  EXPECT_EQ(platform::linux_permissions(nullptr, true)->microphone_authorization(), MicrophoneAuthorization::Denied);
}

TEST(DesktopPermissionsTest, KeysAndScreenAreOpenOnX11AndClosedWithoutIt) {
  auto on_x11 = platform::linux_permissions(nullptr, true);
  EXPECT_EQ(on_x11->listen_event_access(), ListenEventAccess::Granted);
  EXPECT_TRUE(on_x11->screen_capture_preflight());
  EXPECT_FALSE(on_x11->application_installed("com.apple.Music"));

  auto elsewhere = platform::linux_permissions(nullptr, false);
  EXPECT_EQ(elsewhere->listen_event_access(), ListenEventAccess::Denied);
  EXPECT_FALSE(elsewhere->screen_capture_preflight());
}

TEST(DesktopPermissionsTest, TheSessionsSoundServerGrantsTheMicrophoneOnEveryStart) {
  if (std::getenv("SORVANE_TEST_PULSE") == nullptr) GTEST_SKIP() << "no private sound server";
  // Two starts of the program: each asks afresh and gets the same answer.
  for (int start = 0; start < 2; ++start) {
    auto perms = platform::linux_permissions(platform::pulse_audio_host(), true);
    EXPECT_EQ(perms->microphone_authorization(), MicrophoneAuthorization::Authorized) << "start " << start;
  }
}

}  // namespace
