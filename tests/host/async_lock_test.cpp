// The runtime's lock for tasks: turns in the order asked, no task started
// while another holds it, the lock handed on when a holder ends or throws.
#include "host/async_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"

namespace {

TEST(AsyncLock, TurnsInOrderAndNeverTwoHolders) {
  std::deque<std::function<void()>> started;  // the executor's tasks, run by hand
  host::AsyncLock lock([&](std::function<void()> task) { started.push_back(std::move(task)); });
  std::vector<std::string> ran;
  std::optional<host::AsyncLock::Held> kept;
  lock.acquire([&](host::AsyncLock::Held held) {
    ran.push_back("a");
    kept.emplace(std::move(held));  // holds on past its task
  });
  lock.acquire([&](host::AsyncLock::Held) {
    ran.push_back("b");
    throw std::runtime_error("b fails");
  });
  lock.acquire([&](host::AsyncLock::Held) { ran.push_back("c"); });
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(lock.waiting(), 2u);

  auto run_next = [&] {
    auto task = std::move(started.front());
    started.pop_front();
    try {
      task();
    } catch (const std::runtime_error&) {
    }
  };
  run_next();
  EXPECT_TRUE(started.empty()) << "b may not start while a's holder lives";
  kept.reset();
  ASSERT_EQ(started.size(), 1u);
  run_next();  // b throws: its Held is dropped on the way out
  ASSERT_EQ(started.size(), 1u);
  run_next();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(lock.held());
}

TEST(AsyncLock, AWaiterTakesNoThread) {
  host::AsyncLock lock;  // the blocking pool
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  lock.acquire([&](host::AsyncLock::Held) {
    while (!release) std::this_thread::yield();
    ++done;
  });
  for (int i = 0; i < 100; ++i) lock.acquire([&](host::AsyncLock::Held) { ++done; });
  // A hundred waiters queued at once: asking returned without waiting for the holder.
  EXPECT_EQ(lock.waiting(), 100u);
  release = true;
  EXPECT_TRUE(testkit::eventually([&] { return done == 101; }));
  EXPECT_TRUE(testkit::eventually([&] { return !lock.held(); }));
}

}  // namespace
