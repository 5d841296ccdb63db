// Simulated application: remembers its activation policy (Regular at first)
// and records each change as {"call": "set_activation_policy", "policy": ...}.
// The dump shows {"activationPolicy": ...}; it takes no controls.
#pragma once

#include <memory>

#include "platform/application.h"
#include "platform/sim/sim.h"

namespace platform::sim {

class SimApplication : public Application, public SimFacility {};

std::shared_ptr<SimApplication> make_application(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
