// Time and delayed work. Every time rule of the program (budgets, retries,
// refresh instants, polling periods) asks the Desktop's clock, so tests move
// time by hand instead of sleeping.
//
//   auto& clock = app.desktop().clock();
//   auto now = clock.now();                                  // wall clock, UTC
//   auto id = clock.after(std::chrono::milliseconds(500), [] { ... });
//   clock.cancel(id);                                        // false when it already ran
//
// Thread-safe; any thread. Tasks run off the calling thread (the runtime's
// timers for the real clock; the thread that advances a manual clock), in no
// promised order between tasks. A task that is cancelled before it starts never
// runs; one that already started runs to its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

using TimerId = uint64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock (UTC).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // A monotonic reading for measuring spans; never jumps back.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Runs `task` once, `delay` from now by this clock.
  virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Drops a task that has not started; false when unknown or already started.
  virtual bool cancel(TimerId id) = 0;
};

}  // namespace platform
