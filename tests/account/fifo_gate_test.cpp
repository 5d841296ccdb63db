/*
 * Checks that a gate with one holder serves its waiters in order of arrival and honours their
 * deadlines. The test thread holds the gate while others queue up, then releases it and looks at
 * the order in which they got in.
 */
#include "account/fifo_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using account::FifoGate;

std::chrono::steady_clock::time_point in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Lets a test start the next waiter only once the last one is in line, which fixes the order of
// arrival. Gives up after 5 s instead of hanging.
bool wait_for_waiters(const FifoGate& gate, size_t n) {
  const auto until = in(5s);
  while (gate.waiting() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FifoGateTest, WaitersGetTheGateInArrivalOrderAndOneWhoGivesUpDoesNotBlockTheRest) {
  FifoGate gate;
  ASSERT_TRUE(gate.acquire(in(1s)));

  std::mutex mu;
  std::vector<int> order;
  auto waiter = [&](int id, std::chrono::milliseconds budget) {
    return std::async(std::launch::async, [&, id, budget] {
      if (!gate.acquire(in(budget))) return false;
      {
        std::lock_guard<std::mutex> lock(mu);
        // Recorded while the gate is still held, so the list shows the order of entry.
        order.push_back(id);
      }
      gate.release();
      return true;
    });
  };
  auto quitter = waiter(0, 100ms);  // first in line, gives up while the gate is held
  ASSERT_TRUE(wait_for_waiters(gate, 1));
  auto first = waiter(1, 5s);
  ASSERT_TRUE(wait_for_waiters(gate, 2));
  auto second = waiter(2, 5s);
  ASSERT_TRUE(wait_for_waiters(gate, 3));

  // Returns once the 100 ms are over; the gate is still held, so it fails.
  EXPECT_FALSE(quitter.get());
  ASSERT_TRUE(wait_for_waiters(gate, 2));
  gate.release();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(gate.held());
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(FifoGateTest, AFreeGateIsTakenAtOnceEvenWithADeadlineInThePast) {
  FifoGate gate;
  EXPECT_TRUE(gate.acquire(std::chrono::steady_clock::now() - 1s));
  // The gate is now held, so a past deadline fails without leaving a waiter.
  EXPECT_FALSE(gate.acquire(std::chrono::steady_clock::now() - 1s));
  EXPECT_EQ(gate.waiting(), 0u);
  gate.release();
  EXPECT_TRUE(gate.acquire(std::nullopt));
  gate.release();
}

}  // namespace
