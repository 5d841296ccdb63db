// The meeting_sync area as the shell composes it (ipc/module.h): the meeting
// library's sync between the user's computers.
#pragma once

#include "ipc/module.h"

namespace meeting_sync {

ipc::Module module();

}  // namespace meeting_sync
