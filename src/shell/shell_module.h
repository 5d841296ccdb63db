// The shell's own area: quitting, the platform record, window chrome, Home's
// application icons, and the settings whose effect the shell applies (the
// Dock policy, launch at login).
#pragma once

#include "ipc/module.h"

namespace shell {

ipc::Module module();

}  // namespace shell
