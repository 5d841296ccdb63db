// Test controls of the key-value store (host/store.h): its auto-save timing
// and a look inside its writes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "host/store.h"
#include "platform/clock.h"

namespace host::store {

struct Options {
  std::chrono::milliseconds auto_save_delay{100};
  // Times the auto-save; nothing: the runtime's timers.
  std::shared_ptr<platform::Clock> clock;
  // Runs the auto-save's disk work; nothing: the runtime's blocking pool.
  std::function<void(std::function<void()>)> run_blocking;
  // Called at every write of a file, with the store's write lock held, just
  // before the bytes go to disk.
  std::function<void()> before_write;
};

// Options for stores opened from now on.
void set_options_for_tests(Options options);

}  // namespace host::store
