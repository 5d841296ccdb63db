#include "shell/commands.h"

namespace shell {

void dispatch_command(host::App&, host::Invocation call, host::Responder reply) {
  reply.error("command " + call.command + " not found");
}

}  // namespace shell
