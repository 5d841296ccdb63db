// The real clock: the system's wall and monotonic clocks, with delayed work
// on the runtime's timers (host/runtime.h).
#pragma once

#include <memory>

#include "platform/clock.h"

namespace host {

std::shared_ptr<platform::Clock> runtime_clock();

}  // namespace host
