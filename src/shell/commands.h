// The program's own IPC commands: one entry point for every call a page makes
// that is not an extension command. Runs on the main thread.
#pragma once

#include "host/app.h"

namespace shell {

void dispatch_command(host::App& app, host::Invocation call, host::Responder reply);

}  // namespace shell
