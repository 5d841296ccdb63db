// The self-updater as the rest of the shell sees it. Its state (the staged
// update, the installer, whether the loop was asked for) is the App's
// UpdaterState, registered at start-up:
//
//   auto updater = app.state<updater::UpdaterState>();
//   host::runtime::spawn([updater] { updater->start(); });   // setup hook
//   updater->install_on_quit();                              // exit, main thread
//
// The update check (feed, download, verification, staging) comes with its own
// work; until then nothing is ever staged in a running program, start() only
// notes that the loop was asked for, and the update commands answer
// "<name> is not available yet.".
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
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

// What installs a package; by default it fails, since no installer exists yet.
using Installer = std::function<common::Status(const ReadyUpdate&)>;

class UpdaterState {
 public:
  // `installer`: what installs a staged update (nothing: the default, which fails).
  explicit UpdaterState(Installer installer = nullptr);

  // The update loop: first check 20 s after the call, then every 14,400 s.
  // Runs as a task of the runtime.
  void start();
  // Whether start() was called.
  bool started() const { return started_.load(); }

  // Puts an update into the ready slot, as a finished check does.
  void stage(ReadyUpdate update);

  // Installs an update staged earlier, on the way out: takes it out of the
  // ready slot, logs "[Updater] installing <version> on quit", installs it,
  // and on failure logs "[Updater] install on quit failed: <error>" to
  // standard error (the update is not put back). Nothing staged: nothing
  // happens. Main thread.
  void install_on_quit();

 private:
  // The ready slot and the installer, under one lock held only to take or put.
  std::mutex mu_;
  std::optional<ReadyUpdate> ready_;
  const Installer installer_;
  std::atomic<bool> started_{false};
};

namespace commands {
ipc::Answer update_check(const ipc::Call& call);    // async -> ReadyUpdate or null
ipc::Answer update_ready(const ipc::Call& call);    // -> ReadyUpdate or null
ipc::Answer update_install(const ipc::Call& call);  // -> null, or the refusal
}  // namespace commands

}  // namespace updater
