// A clock for the account area's time rules that only moves when a test moves
// it, and that runs delayed work when its time comes.
//
//   auto clock = std::make_shared<testkit::ManualClock>();   // 2026-01-01T00:00:00Z
//   auto state = std::make_shared<account::NativeAuthState>(store, clock);
//   clock->advance(std::chrono::seconds(60));                 // runs the tasks due by then
//   EXPECT_EQ(clock->delays(), (std::vector<std::chrono::seconds>{61s}));
//
// Thread-safe. Tasks run on the thread that calls advance, in the order they
// fall due (ties in the order they were scheduled), outside the clock's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "account/clock.h"

namespace testkit {

class ManualClock : public account::Clock {
 public:
  static constexpr int64_t DEFAULT_START_UNIX_S = 1767225600;  // 2026-01-01T00:00:00Z

  explicit ManualClock(int64_t start_unix_s = DEFAULT_START_UNIX_S);

  std::chrono::system_clock::time_point now() const override;
  void after(std::chrono::seconds delay, std::function<void()> task) override;

  // Moves time forward and runs every task due by the new time.
  void advance(std::chrono::seconds by);
  // Every delay asked for, in order.
  std::vector<std::chrono::seconds> delays() const;
  // Tasks not run yet.
  size_t pending() const;

 private:
  struct Task {
    int64_t due_unix_s;
    uint64_t order;
    std::function<void()> run;
  };
  mutable std::mutex mu_;
  int64_t now_unix_s_;
  uint64_t next_order_ = 0;
  std::vector<Task> tasks_;
  std::vector<std::chrono::seconds> delays_;
};

}  // namespace testkit
