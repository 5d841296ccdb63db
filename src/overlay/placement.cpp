#include "overlay/placement.h"

#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/main_loop.h"
#include "host/window.h"
#include "platform/focused_window.h"
#include "platform/workspace.h"

namespace overlay {

OverlayState::OverlayState(std::chrono::milliseconds watch_interval) : watch_interval_(watch_interval) {}

OverlayState::~OverlayState() { stop_fullscreen_watcher(); }

std::optional<VisualizerHitRegion> OverlayState::visualizer_hit_region() const {
  std::lock_guard<std::mutex> lock(hit_region_mu_);
  return hit_region_;
}

void OverlayState::store_visualizer_hit_region(std::optional<VisualizerHitRegion> region) {
  std::lock_guard<std::mutex> lock(hit_region_mu_);
  hit_region_ = region;
}

bool OverlayState::apply_visualizer_position(const nlohmann::json& value) {
  const bool at_notch = !(value.is_string() && value.get_ref<const std::string&>() == "bottom");
  return at_notch_.exchange(at_notch);
}

PillPlacements OverlayState::pill_placements() const {
  std::lock_guard<std::mutex> lock(placements_mu_);
  return placements_;
}

void OverlayState::post_placement() {
  host::post_to_main([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !host::get_window("visualizer")) return;
    std::lock_guard<std::mutex> lock(self->placements_mu_);
    ++self->placements_.count;
    self->placements_.last_at_notch = self->at_notch_.load();
    self->placements_.last_fullscreen = self->fullscreen_.load();
  });
}

common::Status OverlayState::start_fullscreen_watcher(host::App& app) {
  std::lock_guard<std::mutex> lock(watch_mu_);
  if (watcher_.joinable()) return common::ok_status();
  stop_watching_ = false;
  try {
    watcher_ = std::thread([this, &app] { watch(app); });
  } catch (const std::system_error&) {
    return common::Error("thread_spawn_failed", "failed to spawn thread");
  }
  return common::ok_status();
}

void OverlayState::stop_fullscreen_watcher() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    stop_watching_ = true;
    ending = std::move(watcher_);
  }
  watch_cv_.notify_all();
  if (ending.joinable()) ending.join();
}

void OverlayState::watch(host::App& app) {
  for (;;) {
    if (auto front = app.desktop().workspace().frontmost_application()) {
      auto full = platform::macos::focused_window_is_fullscreen(app.desktop().accessibility(), front->pid);
      fullscreen_.store(full.value_or(false));
    }
    post_placement();
    std::unique_lock<std::mutex> lock(watch_mu_);
    if (watch_cv_.wait_for(lock, watch_interval_, [this] { return stop_watching_; })) return;
  }
}

OverlayState& state(host::App& app) {
  auto held = app.state<OverlayState>();
  if (!held) throw std::logic_error("the application was built without the overlay state");
  return *held;
}

void update_pill_position(host::App& app) { state(app).post_placement(); }

void setup_visualizer_panel(host::App&) {
  auto pill = host::get_window("visualizer");
  if (!pill) {
    common::log_err("setup_visualizer_panel", "visualizer window not available");
    return;
  }
  if (auto st = pill->make_panel(); !st) common::log_err("setup_visualizer_panel", st.error().message);
}

}  // namespace overlay
