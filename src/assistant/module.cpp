#include "assistant/module.h"

#include "assistant/commands.h"

namespace assistant {

ipc::Module module() { return {.name = "assistant", .commands = commands::rows}; }

}  // namespace assistant
