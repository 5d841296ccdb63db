// A fully simulated desktop for tests and test-control runs.
//
//   auto desktop = platform::sim::make_desktop(host::runtime_clock());
//   builder.desktop(desktop);
//   platform::sim::SimDesktop& sim = *desktop->sim();
//
// SimDesktop gives the simulation's dump and controls (the test-control
// channel's "platform" record and its control calls).
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/desktop.h"

namespace platform::sim {

class SimDesktop {
 public:
  virtual ~SimDesktop() = default;
  // {"<facility>": {"state": ..., "calls": [...]}, ...}
  virtual nlohmann::json dump() const = 0;
  // {"facility": "<name>", ...}: hands the control to that facility.
  virtual common::Status apply_control(const nlohmann::json& control) = 0;
};

// Every facility simulated; time from `clock`.
std::shared_ptr<Desktop> make_desktop(std::shared_ptr<Clock> clock);

}  // namespace platform::sim
