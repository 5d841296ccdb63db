// A clock that only moves when a test moves it, and that runs delayed work
// when its time comes: a Desktop's clock (platform::Clock) for tests.
//
//   auto clock = std::make_shared<testkit::ManualClock>();   // 2026-01-01T00:00:00Z
//   auto desktop = testkit::sim_desktop(clock);
//   auto id = clock->after(std::chrono::milliseconds(500), task);   // platform::Clock
//   clock->cancel(id);
//   auto state = std::make_shared<account::NativeAuthState>(store, clock);   // the area's clock too
//   clock->advance(std::chrono::seconds(60));                 // runs the tasks due by then
//   EXPECT_EQ(clock->delays(), (std::vector<std::chrono::seconds>{61s}));
//
// steady_now() starts at an arbitrary point and moves with advance, as now()
// does. Thread-safe. Tasks run on the thread that calls advance, in the order
// they fall due (ties in the order they were scheduled), outside the clock's
// lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace testkit {

class ManualClock : public platform::Clock {
 public:
  static constexpr int64_t DEFAULT_START_UNIX_S = 1767225600;  // 2026-01-01T00:00:00Z

  explicit ManualClock(int64_t start_unix_s = DEFAULT_START_UNIX_S);

  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  platform::TimerId after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool cancel(platform::TimerId id) override;

  // Moves time forward and runs every task due by the new time.
  void advance(std::chrono::milliseconds by);
  // Every delay asked for, in order, in whole seconds (a fraction is dropped).
  std::vector<std::chrono::seconds> delays() const;
  // The same, as asked.
  std::vector<std::chrono::milliseconds> delays_ms() const;
  // Tasks not run (nor cancelled) yet.
  size_t pending() const;
  // Those of them that fall due exactly `due_in` from now: lets a test see
  // that another thread has asked for its wake-up before it moves the time.
  size_t pending(std::chrono::milliseconds due_in) const;

 private:
  struct Task {
    int64_t due_ms;
    platform::TimerId id;  // also the scheduling order
    std::function<void()> run;
  };
  platform::TimerId schedule(std::chrono::milliseconds delay, std::function<void()> task);

  mutable std::mutex mu_;  // guards everything below
  int64_t now_ms_;         // since the Unix epoch
  int64_t steady_ms_ = 0;  // since the clock was made
  platform::TimerId next_id_ = 1;
  std::vector<Task> tasks_;
  std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace testkit
