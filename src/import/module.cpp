#include "import/module.h"

#include "import/codes.h"
#include "import/commands.h"
#include "import/import.h"

namespace import {

namespace {

// An import under way holds a relaunch or an update back.
bool busy(host::App&) { return is_any_importing(); }

}  // namespace

ipc::Module module() { return {.name = "import", .commands = commands::rows, .busy = busy, .codes = codes::all()}; }

}  // namespace import
