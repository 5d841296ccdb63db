// The program's command table: every module's rows (how an area adds one is
// in ipc/dispatcher.h and ipc/module.h).
#pragma once

#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/module.h"

namespace shell {

// A duplicate name across modules is a programming error (std::logic_error).
ipc::CommandTable command_table(const std::vector<ipc::Module>& modules);

}  // namespace shell
