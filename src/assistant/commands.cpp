#include "assistant/commands.h"

namespace assistant::commands {

shell::ipc::Answer get_home_weather(const shell::ipc::Call& call) { return shell::ipc::not_available_yet(call); }

}  // namespace assistant::commands
