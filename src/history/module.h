// The history area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace history {

ipc::Module module();

}  // namespace history
