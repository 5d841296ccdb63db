// Meeting notes, questions and library sync: the IPC command bodies (rows in
// commands.cpp). Notes and questions come with the meeting intelligence
// subsystem; until then they answer "<name> is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace meeting_ai::commands {

ipc::Answer meeting_summarize(const ipc::Call& call);  // sync {id} -> null
ipc::Answer meeting_ask(const ipc::Call& call);        // async {id, question} -> null
// One sync pass of the meeting library (meeting_sync.h): null, or the pass's code.
void meetings_sync_deferred(ipc::Call call, ipc::Reply reply);

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace meeting_ai::commands
