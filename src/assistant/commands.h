// The Assistant's IPC command bodies (rows in shell/command_table.cpp).
// speed_test_vpn_active is answered by the dispatching layer
// (shell/commands.h). Home weather comes with the Assistant subsystem; until
// then it answers "get_home_weather is not available yet.".
#pragma once

#include "ipc/dispatcher.h"

namespace assistant::commands {

ipc::Answer get_home_weather(const ipc::Call& call);  // async -> HomeWeather

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

ipc::Answer speed_test_vpn_active(const ipc::Call& call);  // -> bool

}  // namespace assistant::commands
