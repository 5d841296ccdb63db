// The meeting library's sync: the IPC command body (rows in commands.cpp).
#pragma once

#include "ipc/dispatcher.h"

namespace meeting_sync::commands {

// One sync pass of the meeting library (meeting_sync.h): null, or the pass's code.
void meetings_sync_deferred(ipc::Call call, ipc::Reply reply);  // {} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace meeting_sync::commands
