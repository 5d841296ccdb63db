// The recorder area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace recorder {

ipc::Module module();

}  // namespace recorder
