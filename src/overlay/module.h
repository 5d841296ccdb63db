// The overlay area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace overlay {

ipc::Module module();

}  // namespace overlay
