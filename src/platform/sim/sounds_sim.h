// Simulated sounds: nothing is heard; each play is recorded as
// {"call": "play", "file": "/abs/path/start.wav"}. Takes no controls.
#pragma once

#include <memory>

#include "platform/sim/sim.h"
#include "platform/sounds.h"

namespace platform::sim {

class SimSounds : public Sounds, public SimFacility {};

std::shared_ptr<SimSounds> make_sounds(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
