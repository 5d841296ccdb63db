// Time limits and spans measured on the App's clock (platform::Clock), with
// real time standing in where a part was built without one.
//
//   platform::TimeLimit limit(&app.desktop().clock(), std::chrono::seconds(6));
//   std::unique_lock lock(mu);
//   while (!ready()) {                                   // a real wait, in slices
//     if (limit.passed()) return timed_out();
//     cv.wait_until(lock, limit.wake_by());
//   }
//
//   platform::Stopwatch span(&clock);                    // a log line's "ms="
//   ...; log("took " + std::to_string(span.elapsed_ms()) + " ms");
//
// A limit passes when its budget has run on the App's clock or in real time,
// whichever comes first: a test that moves a simulated clock past the budget
// ends the wait at the next slice, and a wait on something outside the program
// (a condition variable, a socket, a request to a service) stays bounded in
// real time when nothing moves the App's clock. Waits look at the App's clock
// every `slice` (50 ms unless asked).
//
// These are the only readings of the system's clocks that areas make (through
// this header); everything else asks the App's clock. Values; the clock must
// outlive them. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace platform {

// The clock's readings, or the system's when `clock` is null.
std::chrono::system_clock::time_point wall_now(const Clock* clock);
std::chrono::steady_clock::time_point steady_now(const Clock* clock);
// The real instant at which `clock` reads `on_clock`, were it to run at real
// pace from now: a real wait until then ends on time with the program's
// clock, and only early (to look again) with a test's.
std::chrono::steady_clock::time_point real_instant(const Clock* clock, std::chrono::steady_clock::time_point on_clock);

class TimeLimit {
 public:
  static constexpr std::chrono::milliseconds SLICE{50};

  // `budget` from now, on `clock` (null: real time alone) and in real time.
  TimeLimit(const Clock* clock, std::chrono::milliseconds budget);
  // A limit that never passes.
  static TimeLimit never(const Clock* clock);

  bool bounded() const { return budget_.has_value(); }
  // The clock it reads (null: real time alone).
  const Clock* clock() const { return clock_; }
  bool passed() const;
  // What is left, the smaller of the two readings; zero once passed, the
  // largest duration when unbounded.
  std::chrono::milliseconds left() const;
  // A real instant to wait until before looking again: now + min(left, slice).
  std::chrono::steady_clock::time_point wake_by(std::chrono::milliseconds slice = SLICE) const;
  // The same as a duration, at least 1 ms while the limit holds.
  std::chrono::milliseconds next_slice(std::chrono::milliseconds slice = SLICE) const;

 private:
  const Clock* clock_;
  std::optional<std::chrono::milliseconds> budget_;
  std::chrono::steady_clock::time_point clock_start_;  // on the App's clock
  std::chrono::steady_clock::time_point real_start_;   // in real time
};

// The start of a span on the App's clock (null: real time).
class Stopwatch {
 public:
  explicit Stopwatch(const Clock* clock);
  std::chrono::nanoseconds elapsed() const;
  int64_t elapsed_ms() const;
  // The reading it started from.
  std::chrono::steady_clock::time_point started() const { return start_; }

 private:
  const Clock* clock_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace platform
