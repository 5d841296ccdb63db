/*
 * Joins the modules' command rows, in list order, into the one table that AppState holds.
 */
#include "shell/command_table.h"

#include "shell/app_state.h"

namespace shell {

ipc::CommandTable command_table(const std::vector<ipc::Module>& modules) {
  std::vector<ipc::Command> all;
  for (const auto& module : modules) {
    if (!module.commands) continue;
    for (auto& row : module.commands()) all.push_back(std::move(row));
  }
  return ipc::CommandTable(std::move(all));
}

// modules has to be declared before commands in the class, as the table is built from that member.
AppState::AppState(std::vector<ipc::Module> modules_)
    : modules(std::move(modules_)), commands(command_table(modules)) {}

}  // namespace shell
