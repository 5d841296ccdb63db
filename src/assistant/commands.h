// The Assistant's IPC command bodies (rows in shell/command_table.cpp).
// speed_test_vpn_active is answered by the dispatching layer
// (shell/commands.h). Home weather comes with the Assistant subsystem; until
// then it answers "get_home_weather is not available yet.".
#pragma once

#include "shell/dispatcher.h"

namespace assistant::commands {

shell::ipc::Answer get_home_weather(const shell::ipc::Call& call);  // async -> HomeWeather

}  // namespace assistant::commands
