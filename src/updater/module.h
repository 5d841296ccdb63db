// The updater area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace updater {

ipc::Module module();

}  // namespace updater
