// A fresh, fully simulated desktop for one test, and typed access to its
// simulation.
//
//   auto desktop = testkit::sim_desktop();                 // time from the runtime's clock
//   builder.desktop(desktop);
//   testkit::sim(*desktop).keychain().put("service", "account", "data");
//   auto manual = testkit::sim_desktop(std::make_shared<testkit::ManualClock>());
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/sim/desktop_sim.h"

namespace testkit {

// Every facility at its defaults, shared with nothing else; `clock` or, when
// null, the runtime's real clock.
std::shared_ptr<platform::Desktop> sim_desktop(std::shared_ptr<platform::Clock> clock = nullptr);

// The simulation behind a simulated desktop (throws std::logic_error for a real one).
platform::sim::SimDesktop& sim(const platform::Desktop& desktop);

}  // namespace testkit
