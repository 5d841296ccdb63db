// The recorder area as the shell composes it (ipc/module.h): its state
// (recorder/recorder_state.h), its commands, every event a recording raises,
// its codes and its settings. At start-up it tells the import whether a
// meeting is being recorded (import::RecorderPort).
#pragma once

#include "ipc/module.h"

namespace recorder {

ipc::Module module();

}  // namespace recorder
