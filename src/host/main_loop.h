// The main thread's event loop.
//
// The main thread owns everything the windows see. Code on any thread hands it
// work with run_on_main (runs at once when already on the main thread, queued
// otherwise) or post_to_main (always queued). Queued work runs in the order it
// was queued.
//
//   host::run_on_main([] { /* touch main-thread state */ });
#pragma once

#include <cstddef>
#include <functional>

namespace host {

// True on the thread that runs (or last ran) the main loop. Before any loop
// exists, the thread that created the process-wide loop counts as main.
bool on_main_thread();

void post_to_main(std::function<void()> fn);
void run_on_main(std::function<void()> fn);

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
