#include "updater/updater.h"

#include <atomic>
#include <mutex>

#include "common/log.h"

namespace updater {
namespace {

common::Status no_installer(const ReadyUpdate&) {
  return common::Error("no_installer", "the update installer is not available yet");
}

// READY and the installer, under one lock held only to take or put.
std::mutex READY_MUTEX;
std::optional<ReadyUpdate> READY;
Installer INSTALLER = no_installer;

std::atomic<bool> STARTED{false};

}  // namespace

void start(host::App&) {
  // The check loop comes with the update check; nothing can be staged before it.
  STARTED.store(true);
}

bool started() { return STARTED.load(); }

void install_on_quit() {
  std::optional<ReadyUpdate> update;
  Installer installer;
  {
    std::lock_guard<std::mutex> lock(READY_MUTEX);
    update = std::move(READY);
    READY.reset();
    installer = INSTALLER;
  }
  if (!update) return;
  common::log_out("Updater", "installing " + update->version + " on quit");
  auto st = installer(*update);
  if (!st) common::log_err("Updater", "install on quit failed: " + st.error().message);
}

void stage_for_tests(ReadyUpdate update) {
  std::lock_guard<std::mutex> lock(READY_MUTEX);
  READY = std::move(update);
}

void set_installer_for_tests(Installer installer) {
  std::lock_guard<std::mutex> lock(READY_MUTEX);
  INSTALLER = installer ? std::move(installer) : Installer(no_installer);
}

void reset_for_tests() {
  std::lock_guard<std::mutex> lock(READY_MUTEX);
  READY.reset();
  INSTALLER = no_installer;
  STARTED.store(false);
}

namespace commands {
ipc::Answer update_check(const ipc::Call& call) { return ipc::not_available_yet(call); }
ipc::Answer update_ready(const ipc::Call& call) { return ipc::not_available_yet(call); }
ipc::Answer update_install(const ipc::Call& call) { return ipc::not_available_yet(call); }
}  // namespace commands

}  // namespace updater
