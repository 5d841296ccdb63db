// Meeting notes and questions: the IPC command bodies (rows in commands.cpp).
#pragma once

#include "ipc/dispatcher.h"

namespace meeting_notes::commands {

// Starts the meeting's notes job (summary_job.h): null, or why not.
ipc::Answer meeting_summarize(const ipc::Call& call);  // sync {id} -> null
// Answers a question and keeps it in the chat (questions.h): null once stored.
void meeting_ask_deferred(ipc::Call call, ipc::Reply reply);  // {id, question} -> null

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

}  // namespace meeting_notes::commands
