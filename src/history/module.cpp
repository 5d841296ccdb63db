/*
 * Joins the recent-dictation history to the shell: one shared HistoryState is registered with the
 * App, and the launch hook, the account hook and the three popover commands all work on it through
 * recent::. The hooks skip their work when that state is absent, while the commands throw.
 */
#include "history/module.h"

#include "history/codes.h"
#include "history/recent.h"
#include "host/app.h"

namespace history {
namespace {

std::vector<ipc::Command> rows() {
  using namespace ipc;
  const Param app = context(Context::App);
  // Has to match recent::to_item key for key; the owner is left out of both.
  const Type recent_item = t::record({{"id", t::text()},
                                      {"createdAtMs", t::unsigned_integer()},
                                      {"mode", t::text()},
                                      {"text", t::text()},
                                      {"appName", t::nullable(t::text())},
                                      {"pasted", t::boolean()},
                                      {"reason", t::nullable(t::text())}});
  return {
      {"recent_list", Run::Sync, {app}, recent::recent_list, t::list(recent_item), {"tray-popover"}},
      {"recent_copy", Run::Sync, {app, arg("id", t::text())}, recent::recent_copy, t::null(), {"tray-popover"}},
      {"recent_clear", Run::Sync, {app}, recent::recent_clear, t::null(), {"tray-popover"}},
  };
}

// The state shares the desktop's clock, so dating and ageing records use the same time source.
void manage(host::Builder& builder) { builder.manage(std::make_shared<HistoryState>(builder.desktop()->clock_handle())); }

// Records past the retention must not show in any window that opens.
common::Status setup(host::App& app) {
  if (auto history = app.state<HistoryState>()) recent::on_launch(*history);
  return common::ok_status();
}

// Sign-out deletes the history; a user signing in keeps it (list filters by owner).
void on_account_changed(host::App& app, const ipc::AccountChange& change) {
  if (change.user_id) return;
  // Clearing waits for the history lock. A write still queued behind it is dropped by write_record
  // once the gateway no longer reports the record's owner.
  if (auto state = app.state<HistoryState>()) recent::clear(*state);
}

}  // namespace

ipc::Module module() {
  return {.name = "history",
          .manage = manage,
          .setup = setup,
          .commands = rows,
          .account_changed = on_account_changed,
          .codes = codes::all(),
          .settings = {"recentRetention"}};
}

}  // namespace history
