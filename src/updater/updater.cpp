#include "updater/updater.h"

#include "common/log.h"

namespace updater {
namespace {

common::Status no_installer(const ReadyUpdate&) {
  return common::Error("no_installer", "the update installer is not available yet");
}

}  // namespace

UpdaterState::UpdaterState(Installer installer)
    : installer_(installer ? std::move(installer) : Installer(no_installer)) {}

void UpdaterState::start() {
  // The check loop comes with the update check; nothing can be staged before it.
  started_.store(true);
}

void UpdaterState::stage(ReadyUpdate update) {
  std::lock_guard<std::mutex> lock(mu_);
  ready_ = std::move(update);
}

void UpdaterState::install_on_quit() {
  std::optional<ReadyUpdate> update;
  {
    std::lock_guard<std::mutex> lock(mu_);
    update = std::move(ready_);
    ready_.reset();
  }
  if (!update) return;
  common::log_out("Updater", "installing " + update->version + " on quit");
  auto st = installer_(*update);
  if (!st) common::log_err("Updater", "install on quit failed: " + st.error().message);
}

namespace commands {
ipc::Answer update_check(const ipc::Call& call) { return ipc::not_available_yet(call); }
ipc::Answer update_ready(const ipc::Call& call) { return ipc::not_available_yet(call); }
ipc::Answer update_install(const ipc::Call& call) { return ipc::not_available_yet(call); }
}  // namespace commands

}  // namespace updater
