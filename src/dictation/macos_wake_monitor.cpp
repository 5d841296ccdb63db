#include "dictation/macos_wake_monitor.h"

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/dev_log.h"
#include "host/main_loop.h"

namespace dictation::macos_wake_monitor {

void WakeMonitor::install(host::App& app, WakeCallback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  if (observer_) return;
  host::App* target = &app;
  desktop_ = app.desktop_handle();
  observer_ = desktop_->wake().observe_did_wake([target, callback = std::move(callback)] {
    host::run_on_main([target, callback] {
      // The application the observer was installed for, unless it is gone:
      // a wake that was under way while it stopped.
      if (host::current_app() != target) return;
      if (callback) callback(*target);
    });
  });
  host::trace(host::TraceLevel::Debug, "Wake", "Installed the wake-from-sleep observer.");
}

void WakeMonitor::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (observer_ && desktop_) desktop_->wake().stop_observing(*observer_);
  observer_.reset();
  desktop_.reset();
}

}  // namespace dictation::macos_wake_monitor
