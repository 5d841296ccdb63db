// The asynchronous runtime and its blocking pool.
//
// Network calls, background loops and asynchronous commands run as tasks on the
// runtime; file and CPU work that blocks goes to the blocking pool, so it never
// holds up a runtime worker. Both start on first use.
//
//   host::runtime::spawn([] { ... });              // a runtime worker, no order kept
//   host::runtime::spawn_blocking([] { ... });     // a blocking-pool thread
//   auto t = host::runtime::after(20s, [] { ... }); t.cancel();
//
// Tasks are not ordered with respect to each other; a task that must run after
// another is started by it. A task's exceptions are caught and logged; they
// never reach another thread.
//
// Threads are made as work needs them: a task that finds no idle thread gets
// a new one, up to worker_count() for the runtime and 32 for the blocking
// pool; a thread that has had nothing to do for 30 s ends. Timers wait on one
// thread of their own, made with the first timer, and run their task on the
// runtime. An idle program holds a handful of threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace host::runtime {

void spawn(std::function<void()> task);
void spawn_blocking(std::function<void()> task);

// A one-shot timer on the runtime. Dropping the handle does not cancel it.
class Timer {
 public:
  Timer() = default;
  // Cancels the timer if it has not fired; safe from any thread, and after it fired.
  void cancel();
  bool valid() const { return state_ != nullptr; }

  struct State;
  explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

Timer after(std::chrono::milliseconds delay, std::function<void()> task);

// Number of worker threads of the runtime (at least 2).
unsigned worker_count();

// Stops both pools after their running tasks end; queued tasks and pending
// timers are dropped. Not from a task of the runtime.
// Called once at process exit; the runtime restarts on next use (tests).
void shutdown();

}  // namespace host::runtime
