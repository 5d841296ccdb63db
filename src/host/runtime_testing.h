// Test controls of the runtime (host/runtime.h).
#pragma once

#include <chrono>

namespace host::runtime {

// How long a pool thread waits for work before it ends, for pools created
// from now on (after shutdown()); 30 s otherwise.
void set_idle_retirement_for_tests(std::chrono::milliseconds after);

}  // namespace host::runtime
