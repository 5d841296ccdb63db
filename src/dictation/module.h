// The dictation area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace dictation {

ipc::Module module();

}  // namespace dictation
