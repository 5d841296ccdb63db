/*
 * Measures budgets and spans against an optional Clock, falling back to the system's clocks when
 * the pointer is null. A TimeLimit stores a start reading from each of the two clocks, and left()
 * takes the smaller remainder; passed(), next_slice() and wake_by() build on that. Stopwatch reads
 * the given clock alone.
 */
#include "platform/time_limit.h"

#include <algorithm>

namespace platform {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

std::chrono::system_clock::time_point wall_now(const Clock* clock) {
  return clock ? clock->now() : std::chrono::system_clock::now();
}

Steady::time_point steady_now(const Clock* clock) { return clock ? clock->steady_now() : Steady::now(); }

Steady::time_point real_instant(const Clock* clock, Steady::time_point on_clock) {
  return Steady::now() + (on_clock - steady_now(clock));
}

TimeLimit::TimeLimit(const Clock* clock, milliseconds budget)
    : clock_(clock),
      budget_(std::max(budget, milliseconds(0))),
      clock_start_(steady_now(clock)),
      real_start_(Steady::now()) {}

TimeLimit TimeLimit::never(const Clock* clock) {
  TimeLimit limit(clock, milliseconds(0));
  limit.budget_.reset();
  return limit;
}

milliseconds TimeLimit::left() const {
  if (!budget_) return milliseconds::max();
  // Casting drops the fraction of the elapsed time, so a limit does not pass early. With a budget
  // of 6000 ms, 2000 ms gone on the clock and 500 ms in real time, 4000 ms are left.
  const auto on_clock = *budget_ - std::chrono::duration_cast<milliseconds>(steady_now(clock_) - clock_start_);
  const auto in_real_time = *budget_ - std::chrono::duration_cast<milliseconds>(Steady::now() - real_start_);
  return std::max(milliseconds(0), std::min(on_clock, in_real_time));
}

bool TimeLimit::passed() const { return budget_ && left() <= milliseconds(0); }

milliseconds TimeLimit::next_slice(milliseconds slice) const {
  // The floor keeps a wait from spinning once left() is zero.
  return std::max(milliseconds(1), std::min(left(), slice));
}

Steady::time_point TimeLimit::wake_by(milliseconds slice) const { return Steady::now() + next_slice(slice); }

Stopwatch::Stopwatch(const Clock* clock) : clock_(clock), start_(steady_now(clock)) {}

std::chrono::nanoseconds Stopwatch::elapsed() const { return steady_now(clock_) - start_; }

int64_t Stopwatch::elapsed_ms() const {
  return std::chrono::duration_cast<milliseconds>(elapsed()).count();
}

}  // namespace platform
