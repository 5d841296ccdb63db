#include "history/module.h"

#include "history/recent.h"

namespace history {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  return {
      {"recent_list", Run::Sync, {app}, recent::recent_list},
      {"recent_copy", Run::Sync, {app, arg("id", t::text())}, recent::recent_copy},
      {"recent_clear", Run::Sync, {app}, recent::recent_clear},
  };
}

// Sign-out deletes the history; a user signing in keeps it (list filters by owner).
void on_account_changed(host::App&, const ipc::AccountChange& change) {
  if (!change.user_id) recent::clear();
}

}  // namespace

ipc::Module module() { return {.name = "history", .commands = rows, .account_changed = on_account_changed}; }

}  // namespace history
