/*
 * Registers one global and one local key-down handler with the desktop and forwards Escape from
 * either to the same callback. Installing first takes off the pair already there, and a single
 * mutex covers the desktop handle and both ids throughout.
 */
#include "dictation/macos_escape_monitor.h"

#include "host/app.h"
#include "platform/desktop.h"

namespace dictation::macos_escape_monitor {

void EscapeMonitor::install(host::App& app, EscapeCallback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  remove_locked();
  desktop_ = app.desktop_handle();
  host::App* target = &app;
  auto& monitors = desktop_->key_monitors();
  global_ = monitors.add_global_key_down([target, callback](uint16_t key_code) {
    if (key_code == platform::KEY_ESCAPE && callback) callback(*target);
  });
  local_ = monitors.add_local_key_down([target, callback](uint16_t key_code) {
    if (key_code != platform::KEY_ESCAPE) return false;
    if (callback) callback(*target);
    return true;
  });
}

void EscapeMonitor::remove() {
  std::lock_guard<std::mutex> lock(mu_);
  remove_locked();
}

bool EscapeMonitor::installed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return global_.has_value() || local_.has_value();
}

// Call with mu_ held. The ids are handed back to the desktop kept since install, so desktop_ is
// let go last.
void EscapeMonitor::remove_locked() {
  if (desktop_) {
    if (global_) desktop_->key_monitors().remove(*global_);
    if (local_) desktop_->key_monitors().remove(*local_);
  }
  global_.reset();
  local_.reset();
  desktop_.reset();
}

}  // namespace dictation::macos_escape_monitor
