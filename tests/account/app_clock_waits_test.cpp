// The account area's waits run on the App's clock: moving a simulated clock
// past a limit ends the wait long before real time would.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "account/callback_listener.h"
#include "account/cancel_signal.h"
#include "account/fifo_gate.h"
#include "support/eventually.h"
#include "support/manual_clock.h"

namespace {

using namespace std::chrono_literals;

// Real time lets each of these waits run for a minute; the tests wait at most 30 s for the App's clock to end it.
constexpr auto REAL_BOUND = 60s;
constexpr auto TEST_BOUND = 30s;

// Moves the clock ten seconds at a time until `ended` holds (or the test's bound passes).
bool advance_until(testkit::ManualClock& clock, const std::function<bool()>& ended) {
  return testkit::eventually([&] {
    clock.advance(10s);
    return ended();
  }, TEST_BOUND);
}

TEST(AppClockWaitsTest, APreparationWaiterGivesUpWhenTheAppsClockPassesItsLimit) {
  auto clock = std::make_shared<testkit::ManualClock>();
  account::FifoGate gate;
  ASSERT_TRUE(gate.acquire(platform::TimeLimit(clock.get(), REAL_BOUND)));  // held by the first caller
  auto waiter = std::async(std::launch::async, [&] { return gate.acquire(platform::TimeLimit(clock.get(), 40s)); });
  ASSERT_TRUE(advance_until(*clock, [&] { return waiter.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(gate.waiting(), 0u);
  gate.release();
  EXPECT_TRUE(gate.acquire(platform::TimeLimit(clock.get(), 1s)));  // the gate is free again
}

TEST(AppClockWaitsTest, ASignInCallbackWaitExpiresOnTheAppsClock) {
  auto clock = std::make_shared<testkit::ManualClock>();
  auto listener = account::native_auth::LoopbackListener::bind_ephemeral();
  ASSERT_TRUE(listener.ok());
  auto signal = account::make_cancel_signal();
  ASSERT_TRUE(signal.ok());
  const platform::TimeLimit limit(clock.get(), REAL_BOUND);
  auto waited = std::async(std::launch::async, [&] {
    return account::native_auth::wait_for_callback(
        std::move(*listener), [](std::string_view) { return std::optional<std::string>(); }, signal->receiver, limit);
  });
  ASSERT_TRUE(advance_until(*clock, [&] { return waited.wait_for(0ms) == std::future_status::ready; }));
  auto outcome = waited.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, "login_expired");
}

}  // namespace
