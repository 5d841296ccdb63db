// A gate with one holder at a time, handed to waiters in the order they
// arrived, with a deadline on every wait. Dictation preparation holds one
// across its requests, so a second caller waits its turn instead of asking the
// service again.
//
//   account::FifoGate gate;
//   if (!gate.acquire(deadline)) return timed_out();   // left the queue; nothing held
//   ... holding ...
//   gate.release();
//
// Thread-safe; any thread. A waiter that gives up leaves the queue, so the
// ones behind it move up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/time_limit.h"

namespace account {

class FifoGate {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // nothing: wait as long as it takes

  // True once the caller holds the gate; false when `deadline` passed first.
  bool acquire(Deadline deadline);
  // The same with a limit on the App's clock and in real time (the wait
  // looks at that clock every 50 ms).
  bool acquire(const platform::TimeLimit& limit);
  // Called only by the holder.
  void release();

  // Whether someone holds it now (for tests and diagnostics).
  bool held() const;
  // How many callers wait now.
  size_t waiting() const;

 private:
  // Waits for the ticket's turn while `wait` answers true (it blocks a while
  // and answers false once the caller gives up); leaves the queue then.
  template <typename Wait>
  bool take_turn(std::unique_lock<std::mutex>& lock, Wait wait);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> queue_;  // waiting tickets in arrival order
};

// Holds an acquired gate until it goes out of scope.
class FifoGateHold {
 public:
  explicit FifoGateHold(FifoGate& gate) : gate_(&gate) {}
  ~FifoGateHold() { gate_->release(); }
  FifoGateHold(const FifoGateHold&) = delete;
  FifoGateHold& operator=(const FifoGateHold&) = delete;

 private:
  FifoGate* gate_;
};

}  // namespace account
