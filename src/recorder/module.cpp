#include "recorder/module.h"

#include "recorder/commands.h"

namespace recorder {

ipc::Module module() { return {.name = "recorder", .commands = commands::rows}; }

}  // namespace recorder
