// The entry point the shell calls for every call a page makes that is not an
// extension command, and the shell's own command bodies. The table is built
// from the modules (shell/modules.h); how an area adds a command is in
// ipc/dispatcher.h.
#pragma once

#include "host/app.h"
#include "ipc/dispatcher.h"

namespace shell {

// The shell's invoke handler: on the main thread, or on the bridge's thread
// for a call command_starts_off_main accepted. Answers every call exactly
// once; an unknown name is answered "command <name> not found".
void dispatch_command(host::App& app, host::Invocation call, host::Responder reply);
// Whether the call's row is Inline or Async (ipc::starts_off_main): its start
// needs nothing of the main thread. Any thread.
bool command_starts_off_main(host::App& app, const host::Invocation& call);

namespace commands {
ipc::Answer quit_app(const ipc::Call& call);  // exit code 0, then null
}  // namespace commands

}  // namespace shell
