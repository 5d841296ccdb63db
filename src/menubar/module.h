// The menubar area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace menubar {

ipc::Module module();

}  // namespace menubar
