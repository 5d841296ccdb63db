// The account area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace account {

ipc::Module module();

}  // namespace account
