#include "assistant/module.h"

#include "assistant/commands.h"
#include "assistant/weather.h"

namespace assistant {

namespace {

void manage(host::Builder& builder) { builder.manage(std::make_shared<WeatherState>()); }

}  // namespace

ipc::Module module() { return {.name = "assistant", .manage = manage, .commands = commands::rows}; }

}  // namespace assistant
