// The meeting_ai area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace meeting_ai {

ipc::Module module();

}  // namespace meeting_ai
