// Test controls of the runtime (host/runtime.h).
#pragma once

#include <chrono>

namespace host::runtime {

// How long a pool thread waits for work before it ends, for pools created
// from now on (after shutdown()); 30 s otherwise.
void set_idle_retirement_for_tests(std::chrono::milliseconds after);

// Whether, within `deadline`, both pools came to hold no queued or running
// task: lets a test see that background work it started has ended, or that
// none was started, without waiting a guessed time.
bool wait_settled_for_tests(std::chrono::milliseconds deadline);

}  // namespace host::runtime
