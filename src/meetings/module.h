// The meetings area as the shell composes it (ipc/module.h): the meeting
// store. The library's commands are the meeting_library area's.
#pragma once

#include "ipc/module.h"

namespace meetings {

ipc::Module module();

}  // namespace meetings
