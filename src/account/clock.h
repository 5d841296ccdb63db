// Wall-clock time and delayed work for the account area's time rules
// (capability validity, clock skew, the renewal instant). Everything there
// asks this one seam, so tests move time by hand instead of sleeping.
//
//   auto clock = account::system_clock();
//   int64_t now = account::unix_seconds(clock->now());
//   clock->after(std::chrono::seconds(61), [] { ... });   // on the runtime, later
//
// Implementations are thread-safe; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace account {

class Clock {
 public:
  virtual ~Clock() = default;
  // The system clock (UTC).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Runs `task` once, `delay` from now by this clock, off the calling thread.
  // No order is kept between tasks; nothing cancels one (tasks check whether
  // they still apply when they run).
  virtual void after(std::chrono::seconds delay, std::function<void()> task) = 0;
};

// The system clock; tasks run on the runtime's timers.
std::shared_ptr<Clock> system_clock();

// Whole seconds since the Unix epoch; a fraction of a second is dropped.
int64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace account
