// The self-updater as the rest of the shell sees it. Its state (the staged
// update, the check lock, the loop's timer) is the App's UpdaterState,
// registered by the area's module record (updater/module.h):
//
//   auto updater = app.state<updater::UpdaterState>();
//   host::runtime::spawn([updater, &app] { updater->start(app); });   // setup hook
//   updater->stop(); updater->install_on_quit();                        // exit, main thread
//
// One check: ask the feed (feed.h); nothing newer, or the version already
// staged: done. Otherwise download the package, verify its signature
// (minisign.h), stage it in memory, announce "update-ready" to every window
// with the ReadyUpdate view and badge the status icon. Checks run one at a
// time: a second one waits for the first, then asks the feed again, so a
// version already staged is never downloaded twice.
//
// Installing (install.h) takes the staged update out, verifies it again,
// replaces the installed folder and restarts; a failure puts it back unless
// a newer one was staged meanwhile. At quit a staged update is installed
// without a restart.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "host/runtime.h"
#include "ipc/dispatcher.h"
#include "updater/feed.h"
#include "updater/install.h"

namespace host {
class App;
}

namespace updater {

inline constexpr std::string_view BUSY_MESSAGE = "Finish dictating, recording or importing first.";
inline constexpr std::string_view NOTHING_READY_MESSAGE = "No update is ready.";

// A staged update: what the feed offered and the verified package.
struct StagedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::string package;  // the whole package, kept in memory until installed
};

// A staged update as the front end sees it.
struct ReadyUpdate {
  std::string version;
  std::optional<std::string> notes;  // nothing when the feed gave none, or only blanks
  bool operator==(const ReadyUpdate&) const = default;
};

// {"version", "notes"} in that order, or null.
nlohmann::ordered_json to_json(const std::optional<ReadyUpdate>& view);

// Installs a staged update (verified or not); replaces the default, which
// verifies it again and replaces the installation folder.
using Installer = std::function<common::Status(const StagedUpdate&)>;

struct UpdaterOptions {
  FeedConfig feed;
  // The program and words that ask the feed and download in a child process
  // (check_process.h; the program names itself with check_in_child before it
  // runs), so the network libraries leave with it; empty: in this process.
  std::vector<std::string> checker;
  std::chrono::milliseconds first_check{20'000};
  std::chrono::milliseconds interval{14'400'000};  // counted from the end of a check
  // The folder replaced by an installation; an empty root: the folder that
  // holds the running program, which must be its own installation folder
  // (install.h: INSTALLATION_MARKER).
  InstallTarget install;
  Installer installer;  // nothing: the default
  // More work an installation waits for, besides what the areas' busy
  // hooks say (the install command asks those).
  std::function<bool()> busy;
  // Called after a newly staged update was announced ("update-ready"; the
  // status icon's badge listens to that event). Any thread.
  std::function<void(host::App&)> badge;
  // Restarts into `program` after an installation; nothing: note it
  // (restart_program) and ask the App to exit, so start-up runs it once the
  // single-instance lock is gone.
  std::function<void(host::App&, const std::filesystem::path& program)> restart;
};

class UpdaterState : public std::enable_shared_from_this<UpdaterState> {
 public:
  explicit UpdaterState(UpdaterOptions options);
  ~UpdaterState();
  UpdaterState(const UpdaterState&) = delete;
  UpdaterState& operator=(const UpdaterState&) = delete;

  // The update loop: first check `first_check` after the call, then one
  // `interval` after each check ended. Failures are logged, never retried
  // sooner. Any thread; once.
  void start(host::App& app);
  bool started() const { return started_.load(); }
  // Ends the loop and cancels a check in flight (it fails "cancelled"), and
  // waits for it to end. At exit, main thread.
  void stop();

  // One check; the staged update's view, or nothing when the feed offers no
  // newer version. Blocking pool; waits for a check in flight.
  common::Result<std::optional<ReadyUpdate>> check(host::App& app);
  // The staged update's view.
  std::optional<ReadyUpdate> ready() const;
  // From now on checks ask the feed and download in a child started with
  // `program` (UpdaterOptions::checker). Any thread.
  void check_in_child(std::vector<std::string> program);

  // The install command: refuses while busy, else takes the staged update
  // out, verifies and installs it, and answers the program to restart into;
  // a failure puts the update back. Blocking pool.
  common::Result<std::filesystem::path> install();
  // Restarts into the program an installation answered (options.restart).
  void restart(host::App& app, const std::filesystem::path& program);
  // Installs a staged update on the way out (no busy check, no restart, not
  // put back on failure). Main thread.
  void install_on_quit();

  // Puts an update into the ready slot, as a finished check does.
  void stage(StagedUpdate update);
  // Where the restart after an installation goes; nothing before one.
  std::optional<std::filesystem::path> restart_program() const;

 private:
  void schedule(host::App& app, std::chrono::milliseconds delay);
  std::optional<StagedUpdate> take();
  void put_back(StagedUpdate update);
  common::Status install_staged(const StagedUpdate& update, std::filesystem::path& program) const;
  bool cancelled() const { return stopping_.load(); }

  const UpdaterOptions options_;
  // The ready slot (and the restart target), held only to copy in or out.
  mutable std::mutex mu_;
  std::optional<StagedUpdate> ready_;
  std::optional<std::filesystem::path> restart_program_;
  std::vector<std::string> checker_;  // options_.checker, or what check_in_child named
  // Held for the whole of one check.
  std::mutex checking_;
  std::mutex timer_mu_;
  host::runtime::Timer timer_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
};

namespace commands {
void update_check(ipc::Call call, ipc::Reply reply);    // ReadyUpdate or null
ipc::OrderedAnswer update_ready(const ipc::Call& call);  // ReadyUpdate or null
void update_install(ipc::Call call, ipc::Reply reply);  // null, then the restart; or the refusal
}  // namespace commands

}  // namespace updater
