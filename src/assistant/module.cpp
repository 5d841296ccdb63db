/*
 * Describes the assistant area to the shell: its state, built with the configured geolocation
 * address, its command rows and error codes, and the event and settings it names.
 */
#include "assistant/module.h"

#include "assistant/assistant_state.h"
#include "assistant/codes.h"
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
          .codes = codes::all(),
          .events = {{"dev-log", ipc::t::text()}},
          .settings = {"userProfile", "commandFinanceProvider", "commandWebSearchProvider"}};
}

}  // namespace assistant
