// The meeting library as the shell composes it (ipc/module.h): the commands
// through which the windows list, open, edit and delete meetings, manage
// their recordings and save their files. Its state is the meeting store's
// (meetings/); it reads the notes jobs (meeting_notes/) and this computer's
// identity (meeting_sync/).
#pragma once

#include "ipc/module.h"

namespace meeting_library {

ipc::Module module();

}  // namespace meeting_library
