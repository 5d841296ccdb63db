// The import area as the shell composes it (ipc/module.h).
#pragma once

#include "ipc/module.h"

namespace import {

ipc::Module module();

}  // namespace import
