// The offline area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace offline {

ipc::Module module();

}  // namespace offline
