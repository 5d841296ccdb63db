#include "shell/commands.h"

#include <nlohmann/json.hpp>

#include "ipc/module.h"

namespace shell {

void dispatch_command(host::App& app, host::Invocation call, host::Responder reply) {
  const std::string name = call.command;
  auto areas = app.state<ipc::Areas>();
  if (!areas) {
    reply.error("command " + name + " not found");
    return;
  }
  // A window calls only what its pages use (the callers of each row).
  if (auto refusal = ipc::refuse_caller(areas->commands(), name, call.window)) {
    reply.error(*refusal);
    return;
  }
  if (!ipc::dispatch(areas->commands(), app, std::move(call), reply)) reply.error("command " + name + " not found");
}

bool command_starts_off_main(host::App& app, const host::Invocation& call) {
  // The table is built before the App and never changes.
  auto areas = app.state<ipc::Areas>();
  return areas && ipc::starts_off_main(areas->commands(), call.command);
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
