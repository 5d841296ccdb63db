// The one table of the program's IPC commands (rows in command_table.cpp; how
// an area adds one is in shell/dispatcher.h).
#pragma once

#include "shell/dispatcher.h"

namespace shell {

// Built on first use; lives until the process ends.
const ipc::CommandTable& command_table();

}  // namespace shell
