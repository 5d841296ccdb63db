// The assistant area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace assistant {

ipc::Module module();

}  // namespace assistant
