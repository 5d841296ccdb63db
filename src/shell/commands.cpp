#include "shell/commands.h"

#include <nlohmann/json.hpp>

#include "config/callers.h"
#include "shell/app_state.h"

namespace shell {

void dispatch_command(host::App& app, host::Invocation call, host::Responder reply) {
  const std::string name = call.command;
  // A window calls only what its pages use (callers by window).
  if (auto refusal = config::refuse_caller(name, call.window)) {
    reply.error(*refusal);
    return;
  }
  auto state = app.state<AppState>();
  if (!state || !ipc::dispatch(state->commands, app, std::move(call), reply)) {
    reply.error("command " + name + " not found");
  }
}

namespace commands {

ipc::Answer quit_app(const ipc::Call& call) {
  // The exit runs through the run events once this answer is on its way; the
  // page may never see the answer.
  call.app().exit(0);
  return nlohmann::json(nullptr);
}

}  // namespace commands
}  // namespace shell
