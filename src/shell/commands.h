// The entry point the shell calls for every call a page makes that is not an
// extension command, and the shell's own command bodies. The table is built
// from the modules (shell/modules.h); how an area adds a command is in
// ipc/dispatcher.h.
#pragma once

#include "host/app.h"
#include "ipc/dispatcher.h"

namespace shell {

// Main thread (the shell's invoke handler). Answers every call exactly once;
// an unknown name is answered "command <name> not found".
void dispatch_command(host::App& app, host::Invocation call, host::Responder reply);

namespace commands {
ipc::Answer quit_app(const ipc::Call& call);  // exit code 0, then null
}  // namespace commands

}  // namespace shell
