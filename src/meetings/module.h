// The meetings area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace meetings {

ipc::Module module();

}  // namespace meetings
