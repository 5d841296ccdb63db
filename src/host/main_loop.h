// The main thread's event loop.
//
// The main thread owns everything the windows see. Code on any thread hands it
// work with run_on_main (runs at once when already on the main thread, queued
// otherwise) or post_to_main (always queued). Queued work runs in the order it
// was queued.
//
//   host::run_on_main([] { /* touch main-thread state */ });
//
// The loop is the host's own, or a toolkit's (GLib's, when the windows are
// native web views): a MainLoopDriver runs that loop and the queued work runs
// inside it, so there is one loop on the main thread, never two.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace host {

// Drives the main loop in place of the host's own, for a toolkit that needs
// its own loop on the main thread.
class MainLoopDriver {
 public:
  virtual ~MainLoopDriver() = default;
  // Runs the loop on the calling thread until quit(); `drain` runs the host's
  // queued work and must be called on that thread soon after every wake().
  virtual void run(std::function<void()> drain) = 0;
  // Asks for a drain. Any thread; several wakes may make one drain.
  virtual void wake() = 0;
  // Ends run(). Any thread.
  virtual void quit() = 0;
};

// True on the thread that runs (or last ran) the main loop. Before any loop
// exists, the thread that created the process-wide loop counts as main.
bool on_main_thread();

void post_to_main(std::function<void()> fn);
void run_on_main(std::function<void()> fn);

// Runs queued work on the calling thread, which becomes the main thread, until
// stop_main_loop is called. Returns the code given to stop_main_loop.
int run_main_loop();
void stop_main_loop(int exit_code);

// The loop run_main_loop runs from now on (nullptr: the host's own). Set
// before the loop runs.
void set_main_loop_driver(std::shared_ptr<MainLoopDriver> driver);

// For tests: makes the calling thread the main thread and drops queued work
// (and any driver), so each test starts from an empty loop. Not for use while
// a loop runs.
void reset_main_loop_for_tests();

// For tests: runs queued main-thread work on the calling thread until none is
// left or `max_ms` passed. Returns the number of handlers run.
size_t drain_main_loop(int max_ms = 1000);

}  // namespace host
