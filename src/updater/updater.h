// The self-updater as the rest of the shell sees it.
//
//   host::runtime::spawn([&app] { updater::start(app); });   // setup hook
//   updater::install_on_quit();                              // exit hook, main thread
//
// The update check (feed, download, verification, staging) comes with its own
// work; until then nothing is ever staged in a running program, start() only
// notes that the loop was asked for, and the update commands answer
// "<name> is not available yet.". Staging is kept in one process-wide slot,
// READY, under its own lock.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "ipc/dispatcher.h"

namespace host {
class App;
}

namespace updater {

// A staged update as the front end sees it.
struct ReadyUpdate {
  std::string version;
  std::optional<std::string> notes;  // nothing when empty or blank
  bool operator==(const ReadyUpdate&) const = default;
};

// The update loop: first check 20 s after the call, then every 14,400 s.
// Runs as a task of the runtime.
void start(host::App& app);
// Whether start() was called (tests).
bool started();

// Installs an update staged earlier, on the way out: takes it out of READY,
// logs "[Updater] installing <version> on quit", installs it, and on failure
// logs "[Updater] install on quit failed: <error>" to standard error (the
// update is not put back). Nothing staged: nothing happens. Main thread.
void install_on_quit();

// ---- tests ----
// Puts an update into READY, as a finished check would.
void stage_for_tests(ReadyUpdate update);
// What installs a package; by default it fails, since no installer exists yet.
using Installer = std::function<common::Status(const ReadyUpdate&)>;
void set_installer_for_tests(Installer installer);
// READY emptied, start() forgotten, the default installer back.
void reset_for_tests();

namespace commands {
ipc::Answer update_check(const ipc::Call& call);    // async -> ReadyUpdate or null
ipc::Answer update_ready(const ipc::Call& call);    // -> ReadyUpdate or null
ipc::Answer update_install(const ipc::Call& call);  // -> null, or the refusal
}  // namespace commands

}  // namespace updater
