// Meeting notes, questions and library sync: the IPC command bodies (rows in
// shell/command_table.cpp). They come with the meeting intelligence
// subsystem; until then they answer "<name> is not available yet.".
#pragma once

#include "shell/dispatcher.h"

namespace meeting_ai::commands {

shell::ipc::Answer meeting_summarize(const shell::ipc::Call& call);  // sync {id} -> null
shell::ipc::Answer meeting_ask(const shell::ipc::Call& call);        // async {id, question} -> null
shell::ipc::Answer meetings_sync(const shell::ipc::Call& call);      // async -> null

}  // namespace meeting_ai::commands
