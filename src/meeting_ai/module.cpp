#include "meeting_ai/module.h"

#include "meeting_ai/commands.h"

namespace meeting_ai {

ipc::Module module() { return {.name = "meeting_ai", .commands = commands::rows}; }

}  // namespace meeting_ai
