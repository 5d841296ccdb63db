#include "import/module.h"

#include "import/commands.h"

namespace import {

ipc::Module module() { return {.name = "import", .commands = commands::rows}; }

}  // namespace import
