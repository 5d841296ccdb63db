// The real clock: the system's wall and monotonic clocks, with delayed work
// on the runtime's timers (host/runtime.h).
#pragma once

#include <memory>

#include "platform/clock.h"

namespace host {

std::shared_ptr<platform::Clock> runtime_clock();

// Whether `clock` is the real clock: its instants are the system's, so a
// real wait until one of them ends on time without a timer of its own.
bool is_runtime_clock(const platform::Clock& clock);

}  // namespace host
