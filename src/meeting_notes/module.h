// The meeting_notes area as the shell composes it (ipc/module.h): a meeting's
// notes and the answers to questions about it, in the cloud or on the device.
#pragma once

#include "ipc/module.h"

namespace meeting_notes {

ipc::Module module();

}  // namespace meeting_notes
