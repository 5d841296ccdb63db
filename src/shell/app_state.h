// The shell's managed state: the areas it composed and the command table
// built from their rows, made once at start-up.
#pragma once

#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/module.h"

namespace shell {

struct AppState {
  explicit AppState(std::vector<ipc::Module> modules);

  const std::vector<ipc::Module> modules;
  const ipc::CommandTable commands;  // every module's rows
};

}  // namespace shell
