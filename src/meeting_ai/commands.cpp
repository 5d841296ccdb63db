#include "meeting_ai/commands.h"

namespace meeting_ai::commands {

using shell::ipc::Answer;
using shell::ipc::Call;
using shell::ipc::not_available_yet;

Answer meeting_summarize(const Call& call) { return not_available_yet(call); }
Answer meeting_ask(const Call& call) { return not_available_yet(call); }
Answer meetings_sync(const Call& call) { return not_available_yet(call); }

}  // namespace meeting_ai::commands
