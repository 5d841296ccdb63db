/*
 * Builds simulated desktops, using host::runtime_clock() when no clock is passed, and throws
 * rather than dereference a null simulation pointer.
 */
#include "support/sim_desktop.h"

#include <stdexcept>

#include "host/runtime_clock.h"

namespace testkit {

std::shared_ptr<platform::Desktop> sim_desktop(std::shared_ptr<platform::Clock> clock) {
  return platform::sim::make_desktop(clock ? std::move(clock) : host::runtime_clock());
}

platform::sim::SimDesktop& sim(const platform::Desktop& desktop) {
  if (desktop.sim() == nullptr) throw std::logic_error("the desktop is not simulated");
  return *desktop.sim();
}

}  // namespace testkit
