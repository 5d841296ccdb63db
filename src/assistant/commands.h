// The Assistant's IPC command bodies (its rows: commands::rows).
// get_home_weather: assistant/weather.h.
#pragma once

#include "ipc/dispatcher.h"

namespace assistant::commands {

// async -> HomeWeather, or the texts of assistant/weather.h; the fetch runs on
// the blocking pool.
void get_home_weather(ipc::Call call, ipc::Reply reply);

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

ipc::Answer speed_test_vpn_active(const ipc::Call& call);  // -> bool

}  // namespace assistant::commands
