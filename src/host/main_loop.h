// The main thread's event loop.
//
// The main thread owns everything the windows see. Code on any thread hands it
// work with run_on_main (runs at once when already on the main thread, queued
// otherwise) or post_to_main (always queued). Queued work runs in the order it
// was queued.
//
//   host::run_on_main([] { /* touch main-thread state */ });
//   int answer = host::run_on_main_sync([] { return 42; });   // waits
//
// run_on_main_sync must not be called from a thread the main thread is
// waiting for; on the main thread itself it simply runs the function.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace host {

// True on the thread that runs (or last ran) the main loop. Before any loop
// exists, the thread that created the process-wide loop counts as main.
bool on_main_thread();

void post_to_main(std::function<void()> fn);
void run_on_main(std::function<void()> fn);

template <typename F>
auto run_on_main_sync(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  std::packaged_task<R()> task(std::forward<F>(fn));
  auto fut = task.get_future();
  post_to_main([&task] { task(); });
  return fut.get();
}

// Runs queued work on the calling thread, which becomes the main thread, until
// stop_main_loop is called. Returns the code given to stop_main_loop.
int run_main_loop();
void stop_main_loop(int exit_code);

// For tests: makes the calling thread the main thread and drops queued work,
// so each test starts from an empty loop. Not for use while a loop runs.
void reset_main_loop_for_tests();

// For tests: runs queued main-thread work on the calling thread until none is
// left or `max_ms` passed. Returns the number of handlers run.
size_t drain_main_loop(int max_ms = 1000);

}  // namespace host
