/*
 * Joins the areas' records into one command table and passes questions and announcements to their
 * hooks in list order. Hooks an area leaves empty are skipped, and an App without Areas answers
 * false or announces nothing.
 */
#include "ipc/module.h"

namespace ipc {

CommandTable command_table(const std::vector<Module>& modules) {
  std::vector<Command> all;
  for (const auto& module : modules) {
    if (!module.commands) continue;
    for (auto& row : module.commands()) all.push_back(std::move(row));
  }
  return CommandTable(std::move(all));
}

// The table is built from modules_, since the parameter has already been moved from; modules_ must
// therefore stay declared before commands_.
Areas::Areas(std::vector<Module> modules) : modules_(std::move(modules)), commands_(command_table(modules_)) {}

bool busy(host::App& app) {
  auto areas = app.state<Areas>();
  if (!areas) return false;
  for (const auto& module : areas->modules()) {
    if (module.busy && module.busy(app)) return true;
  }
  return false;
}

void announce_account_change(host::App& app, const AccountChange& change) {
  auto areas = app.state<Areas>();
  if (!areas) return;
  for (const auto& module : areas->modules()) {
    if (module.account_changed) module.account_changed(app, change);
  }
}

void announce_gateway_change(host::App& app, const AccountChange& change) {
  auto areas = app.state<Areas>();
  if (!areas) return;
  for (const auto& module : areas->modules()) {
    if (module.gateway_changed) module.gateway_changed(app, change);
  }
}

}  // namespace ipc
