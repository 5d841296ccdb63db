#include "overlay/placement.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/main_loop.h"
#include "host/window.h"
#include "platform/workspace.h"
#include "platform/focused_window.h"

namespace overlay {
namespace {

std::atomic<bool> VISUALIZER_AT_NOTCH{true};
std::atomic<bool> IS_FULLSCREEN{false};

std::mutex PLACEMENTS_MUTEX;  // guards PLACEMENTS; written on the main thread
PillPlacements PLACEMENTS;

// The watchers: each runs while WATCH_EPOCH keeps the value it started with.
// WATCH_MUTEX guards WATCH_EPOCH, LIVE_WATCHERS and WATCH_INTERVAL. The
// condition variable is never destroyed: a watcher still waits on it while
// the process ends, and destroying it then would hold the exit up.
std::mutex WATCH_MUTEX;
std::condition_variable& WATCH_CV = *new std::condition_variable;
uint64_t WATCH_EPOCH = 0;
size_t LIVE_WATCHERS = 0;
std::chrono::milliseconds WATCH_INTERVAL{2000};

// Ends the watchers (at most 1 s) before the process's static objects go:
// a watcher still placing the pill while they are destroyed would use them
// after their end.
void stop_watchers_at_exit() {
  std::unique_lock<std::mutex> lock(WATCH_MUTEX);
  ++WATCH_EPOCH;
  WATCH_CV.notify_all();
  WATCH_CV.wait_for(lock, std::chrono::seconds(1), [] { return LIVE_WATCHERS == 0; });
}
std::once_flag AT_EXIT_ONCE;

// Guards VISUALIZER_HIT_REGION. Written only by set_visualizer_hit_region (main
// thread); read by the overlay's click-through pass. Held only for the copy.
std::mutex VISUALIZER_HIT_REGION_MUTEX;
std::optional<VisualizerHitRegion> VISUALIZER_HIT_REGION;

}  // namespace

std::optional<VisualizerHitRegion> visualizer_hit_region() {
  std::lock_guard<std::mutex> lock(VISUALIZER_HIT_REGION_MUTEX);
  return VISUALIZER_HIT_REGION;
}

void store_visualizer_hit_region(std::optional<VisualizerHitRegion> region) {
  std::lock_guard<std::mutex> lock(VISUALIZER_HIT_REGION_MUTEX);
  VISUALIZER_HIT_REGION = region;
}

bool visualizer_at_notch() { return VISUALIZER_AT_NOTCH.load(); }
void set_visualizer_at_notch(bool at_notch) { VISUALIZER_AT_NOTCH.store(at_notch); }
bool is_fullscreen() { return IS_FULLSCREEN.load(); }

bool apply_visualizer_position(const nlohmann::json& value) {
  const bool at_notch = !(value.is_string() && value.get_ref<const std::string&>() == "bottom");
  return VISUALIZER_AT_NOTCH.exchange(at_notch);
}

void update_pill_position(host::App&) {
  host::post_to_main([] {
    if (!host::get_window("visualizer")) return;
    std::lock_guard<std::mutex> lock(PLACEMENTS_MUTEX);
    ++PLACEMENTS.count;
    PLACEMENTS.last_at_notch = VISUALIZER_AT_NOTCH.load();
    PLACEMENTS.last_fullscreen = IS_FULLSCREEN.load();
  });
}

void setup_visualizer_panel(host::App&) {
  auto pill = host::get_window("visualizer");
  if (!pill) {
    common::log_err("setup_visualizer_panel", "visualizer window not available");
    return;
  }
  if (auto st = pill->make_panel(); !st) common::log_err("setup_visualizer_panel", st.error().message);
}

void watch_fullscreen(host::App& app) {
  std::call_once(AT_EXIT_ONCE, [] { std::atexit(stop_watchers_at_exit); });
  uint64_t epoch;
  {
    std::lock_guard<std::mutex> lock(WATCH_MUTEX);
    epoch = WATCH_EPOCH;
    ++LIVE_WATCHERS;
  }
  for (;;) {
    if (auto front = macos_permissions::frontmost_app()) {
      auto full = platform::macos::focused_window_is_fullscreen(app.desktop().accessibility(), front->pid);
      IS_FULLSCREEN.store(full.value_or(false));
    }
    update_pill_position(app);
    std::unique_lock<std::mutex> lock(WATCH_MUTEX);
    WATCH_CV.wait_for(lock, WATCH_INTERVAL, [&] { return WATCH_EPOCH != epoch; });
    if (WATCH_EPOCH != epoch) {
      --LIVE_WATCHERS;
      WATCH_CV.notify_all();
      return;
    }
  }
}

namespace macos_permissions {
std::optional<FrontmostApp> frontmost_app() {
  auto front = platform::workspace().frontmost_application();
  if (!front) return std::nullopt;
  return FrontmostApp{front->name, front->bundle_id, front->pid};
}
}  // namespace macos_permissions

PillPlacements pill_placements() {
  std::lock_guard<std::mutex> lock(PLACEMENTS_MUTEX);
  return PLACEMENTS;
}

void set_fullscreen_watch_interval_for_tests(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(WATCH_MUTEX);
  WATCH_INTERVAL = interval;
}

bool stop_fullscreen_watchers_for_tests() {
  bool ended;
  {
    std::unique_lock<std::mutex> lock(WATCH_MUTEX);
    ++WATCH_EPOCH;
    WATCH_CV.notify_all();
    ended = WATCH_CV.wait_for(lock, std::chrono::seconds(5), [] { return LIVE_WATCHERS == 0; });
    WATCH_INTERVAL = std::chrono::milliseconds(2000);
  }
  VISUALIZER_AT_NOTCH.store(true);
  IS_FULLSCREEN.store(false);
  std::lock_guard<std::mutex> lock(PLACEMENTS_MUTEX);
  PLACEMENTS = {};
  return ended;
}

}  // namespace overlay
