// The program's areas, in one list: the only place that names them all.
#pragma once

#include <vector>

#include "ipc/module.h"

namespace shell {

// Every area's record, the shell's own first. Built on each call; the App
// keeps the one it was assembled with (ipc::Areas).
std::vector<ipc::Module> modules();

}  // namespace shell
