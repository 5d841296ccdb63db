#include "assistant/module.h"

#include "assistant/assistant_state.h"
#include "assistant/commands.h"
#include "config/endpoints.h"

namespace assistant {

namespace {

void manage(host::Builder& builder) {
  builder.manage(std::make_shared<AssistantState>(config::endpoints().ip_location));
}

}  // namespace

ipc::Module module() {
  return {.name = "assistant",
          .manage = manage,
          .commands = commands::rows,
          .events = {{"dev-log", ipc::t::text()}},
          .settings = {"userProfile", "commandFinanceProvider", "commandWebSearchProvider"}};
}

}  // namespace assistant
