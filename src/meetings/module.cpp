#include "meetings/module.h"

#include "meetings/commands.h"

namespace meetings {

ipc::Module module() { return {.name = "meetings", .commands = commands::rows}; }

}  // namespace meetings
