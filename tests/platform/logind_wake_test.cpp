// Wake notifications from logind's PrepareForSleep, with the private session
// bus of the test session standing in for the system bus and the test owning
// logind's name.
#include "platform/linux/logind_wake.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>

#include "support/eventually.h"
#include "support/scoped_env.h"

namespace {

using namespace std::chrono_literals;

void emit_prepare_for_sleep(sd_bus* bus, bool going_to_sleep) {
  ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                               "b", going_to_sleep ? 1 : 0),
            0);
  ASSERT_GE(sd_bus_flush(bus), 0);
}

TEST(LogindWakeTest, ObserversRunOncePerWakeAndOnlyForLogindsOwnSignal) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (std::getenv("SORVANE_TEST_SESSION_DIR") == nullptr || session == nullptr) {
    GTEST_SKIP() << "no private session bus (run inside scripts/session-services.sh)";
  }
  testkit::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", session);

  // Someone else sends the signal first: it does not count.
  sd_bus* impostor = nullptr;
  ASSERT_GE(sd_bus_open_system(&impostor), 0);

  auto wake = platform::logind_wake();
  ASSERT_NE(wake, nullptr);
  std::atomic<int> first{0}, second{0};
  wake->observe_did_wake([&] { ++first; });
  const auto id = wake->observe_did_wake([&] { ++second; });

  emit_prepare_for_sleep(impostor, false);
  // A round trip: the bus has routed the impostor's signal before anything
  // logind sends below, and the loop reads its messages in that order.
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", nullptr, &reply, ""),
            0);
  sd_bus_message_unref(reply);

  sd_bus* logind = nullptr;
  ASSERT_GE(sd_bus_open_system(&logind), 0);
  ASSERT_GE(sd_bus_request_name(logind, "org.freedesktop.login1", 0), 0);
  emit_prepare_for_sleep(logind, true);   // going to sleep: no wake yet
  emit_prepare_for_sleep(logind, false);  // woke
  ASSERT_TRUE(testkit::eventually([&] { return first >= 1 && second >= 1; }, 5s));
  EXPECT_EQ(first, 1) << "the impostor's wake, read before logind's, did not count";
  EXPECT_EQ(second, 1);

  wake->stop_observing(id);
  emit_prepare_for_sleep(logind, false);
  ASSERT_TRUE(testkit::eventually([&] { return first == 2; }, 5s));
  EXPECT_EQ(second, 1) << "a removed observer hears nothing";
  wake.reset();
  sd_bus_flush_close_unref(logind);
  sd_bus_flush_close_unref(impostor);
}

}  // namespace
