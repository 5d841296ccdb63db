#include "dictation/macos_wake_monitor.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/main_loop.h"
#include "platform/wake.h"

namespace dictation::macos_wake_monitor {
namespace {

// Guards OBSERVER: the one installed observer, for the life of the process.
std::mutex MONITOR_MUTEX;
std::optional<platform::WakeObserverId> OBSERVER;

}  // namespace

void install_system_wake_monitor(host::App& app, WakeCallback callback) {
  std::lock_guard<std::mutex> lock(MONITOR_MUTEX);
  if (OBSERVER) return;
  host::App* target = &app;
  OBSERVER = app.desktop().wake().observe_did_wake([target, callback = std::move(callback)] {
    host::run_on_main([target, callback] {
      // The application the observer was installed for, unless it is gone
      // (a test's application); the process's own lives to the end.
      if (host::current_app() != target) return;
      if (callback) callback(*target);
      target->emit("system-did-wake", nullptr);
    });
  });
  common::log_out("Wake", "Installed macOS workspace wake observer.");
}

void reset_for_tests() {
  std::lock_guard<std::mutex> lock(MONITOR_MUTEX);
  if (OBSERVER) platform::wake_notifications().stop_observing(*OBSERVER);
  OBSERVER.reset();
}

}  // namespace dictation::macos_wake_monitor
