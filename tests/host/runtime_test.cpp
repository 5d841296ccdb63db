// The runtime's pools: threads only as work needs them, never more than the
// cap, and none left over once the work is done.
#include "host/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "host/runtime_testing.h"
#include "support/eventually.h"
#include "support/running_app.h"

namespace {

using namespace std::chrono_literals;

size_t threads_of_this_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { host::runtime::shutdown(); }
  void TearDown() override {
    host::runtime::shutdown();
    host::runtime::set_idle_retirement_for_tests(30s);
  }
};

TEST_F(RuntimeTest, ARuntimeThatDidALittleWorkHoldsAHandfulOfThreads) {
  const size_t before = threads_of_this_process();
  std::promise<void> ran, blocked, timed;
  host::runtime::spawn([&] { ran.set_value(); });
  host::runtime::spawn_blocking([&] { blocked.set_value(); });
  auto timer = host::runtime::after(1ms, [&] { timed.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_EQ(blocked.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_EQ(timed.get_future().wait_for(5s), std::future_status::ready);
  // One thread for timers, and at most one or two that ran the tasks.
  EXPECT_LE(threads_of_this_process(), before + 4);
}

TEST(RuntimeProcessTest, TheProgramRunsWithAHandfulOfThreadsOnceStarted) {
  testkit::RunningApp app;
  ASSERT_TRUE(app.state().is_object());  // start-up is over and the main thread answers
  size_t threads = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(app.process().pid()) + "/task")) {
    ++threads;
  }
  // The main and bridge threads, the second-instance listener, the signal
  // thread, and the few pool threads start-up used.
  EXPECT_LE(threads, 12u);
}

TEST_F(RuntimeTest, TheBlockingPoolGrowsToItsCapUnderLoadAndShrinksWhenIdle) {
  host::runtime::set_idle_retirement_for_tests(50ms);
  host::runtime::shutdown();
  const size_t before = threads_of_this_process();

  constexpr int TASKS = 40;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int running = 0, most = 0, done = 0;
  for (int i = 0; i < TASKS; ++i) {
    host::runtime::spawn_blocking([&] {
      std::unique_lock<std::mutex> lock(mu);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      --running;
      ++done;
      cv.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running == 32; }));
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return done == TASKS; }));
    EXPECT_EQ(most, 32);  // the other eight waited for a thread
  }
  EXPECT_TRUE(testkit::eventually([&] { return threads_of_this_process() <= before; }, 5s))
      << threads_of_this_process() << " threads, " << before << " before";

  // A retired pool still takes work.
  std::promise<void> later;
  host::runtime::spawn_blocking([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(RuntimeTest, ACancelledTimerNeverRunsAndShutdownDropsWhatIsQueued) {
  std::atomic<int> ran{0};
  auto cancelled = host::runtime::after(20ms, [&] { ran += 100; });
  cancelled.cancel();
  std::promise<void> fired;
  auto kept = host::runtime::after(40ms, [&] {
    ran += 1;
    fired.set_value();
  });
  ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 1);

  auto pending = host::runtime::after(1h, [&] { ran += 1000; });
  host::runtime::shutdown();
  EXPECT_EQ(ran.load(), 1);
}

// A task still running when the runtime shuts down hands on more work (a
// task, a timer) meanwhile: none of it runs once shutdown has returned. Run
// on fresh pools instead, it would outlive the application that shut the
// runtime down, and run on into the process's exit.
TEST_F(RuntimeTest, WorkHandedOnDuringShutdownNeverRunsAfterIt) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> shutting{false};
  std::atomic<int64_t> last_ran{0};  // when handed-on work last ended, in steady ticks
  auto record = [&last_ran] {
    const int64_t now = Clock::now().time_since_epoch().count();
    int64_t seen = last_ran.load();
    while (seen < now && !last_ran.compare_exchange_weak(seen, now)) {
    }
  };
  std::promise<void> started;
  host::runtime::spawn_blocking([&] {
    started.set_value();
    testkit::eventually([&] { return shutting.load(); }, 5s);
    // For a while into the shutdown, hand on work that takes a moment.
    const auto until = Clock::now() + 200ms;
    while (Clock::now() < until) {
      host::runtime::spawn_blocking([&] {
        std::this_thread::sleep_for(50ms);
        record();
      });
      host::runtime::spawn([&] {
        std::this_thread::sleep_for(50ms);
        record();
      });
      host::runtime::after(1ms, record);
      std::this_thread::sleep_for(5ms);
    }
  });
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  shutting = true;
  host::runtime::shutdown();
  const int64_t returned = Clock::now().time_since_epoch().count();
  EXPECT_FALSE(testkit::eventually([&] { return last_ran.load() > returned; }, 500ms))
      << "work handed on during the shutdown ran after it returned";
}

}  // namespace
