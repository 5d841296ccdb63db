// Where the dictation pill (the window "visualizer") sits, and the watcher
// that follows full-screen applications. The flags, the placements and the
// watcher live in the App's OverlayState (start-up registers it):
//
//   auto& overlay = overlay::state(app);
//   overlay.apply_visualizer_position(stored);   // "bottom" -> bottom, anything else -> notch
//   overlay::update_pill_position(app);          // re-place from the flags; returns at once
//   overlay.start_fullscreen_watcher(app);       // stopped at the exit, or when the state ends
//
// The flags are atomics: any thread. Window work is posted to the main
// thread. The pill's geometry (notch, top centre, bottom margins) comes with
// the overlay panel; until then a placement is recorded with the flags it was
// made from and the window stays where it is.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "overlay/macos_permissions.h"
#include "platform/workspace.h"

namespace host {
class App;
}

namespace overlay {

// The overlay's click-through region, in the overlay page's coordinates
// (viewport_height: the page's height when it was sent).
struct VisualizerHitRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double viewport_height = 0;
  bool operator==(const VisualizerHitRegion&) const = default;
};

// The placements carried out so far (diagnostics and tests).
struct PillPlacements {
  size_t count = 0;            // placements carried out on the main thread
  bool last_at_notch = true;   // the flags the last one was made from
  bool last_fullscreen = false;
};

class OverlayState : public std::enable_shared_from_this<OverlayState> {
 public:
  // `watch_interval`: the full-screen watcher's period.
  explicit OverlayState(std::chrono::milliseconds watch_interval = std::chrono::seconds(2));
  OverlayState(const OverlayState&) = delete;
  OverlayState& operator=(const OverlayState&) = delete;
  // Stops the watcher and waits for it.
  ~OverlayState();

  // VISUALIZER_AT_NOTCH: true (the start value) places the pill at the notch
  // or the top of the screen, false at the bottom.
  bool visualizer_at_notch() const { return at_notch_.load(); }
  void set_visualizer_at_notch(bool at_notch) { at_notch_.store(at_notch); }
  // IS_FULLSCREEN: whether the frontmost application's focused window is full
  // screen; written only by the watcher. Starts false.
  bool is_fullscreen() const { return fullscreen_.load(); }

  // Sets VISUALIZER_AT_NOTCH by one exchange from a "devVisualizerPosition"
  // value: false for exactly the string "bottom", true for anything else
  // (another string, null, a number). Answers the previous flag.
  bool apply_visualizer_position(const nlohmann::json& value);

  // The last region set_visualizer_hit_region stored (nothing: none). Any
  // thread; the overlay's click-through pass reads it on the main thread.
  std::optional<VisualizerHitRegion> visualizer_hit_region() const;
  void store_visualizer_hit_region(std::optional<VisualizerHitRegion> region);

  PillPlacements pill_placements() const;

  // Starts the watcher: until stopped it records whether the frontmost
  // application's focused window is full screen (unreadable counts as not; no
  // frontmost application leaves the flag as it is), re-places the pill and
  // waits one period. `app` must outlive the watcher: the area's exit stops
  // it. A second start while one runs does nothing. Fails when no thread can
  // be started.
  common::Status start_fullscreen_watcher(host::App& app);
  // Ends the watcher and waits for it; nothing when none runs. Not from the
  // watcher itself.
  void stop_fullscreen_watcher();

  // Re-places "visualizer" from the flags: posted to the main thread, returns
  // at once; nothing happens when the window does not exist or this state has
  // gone by then.
  void post_placement();

 private:
  void watch(host::App& app);

  std::atomic<bool> at_notch_{true};
  std::atomic<bool> fullscreen_{false};

  mutable std::mutex placements_mu_;  // written on the main thread
  PillPlacements placements_;

  // Written only by set_visualizer_hit_region (main thread); held only for the copy.
  mutable std::mutex hit_region_mu_;
  std::optional<VisualizerHitRegion> hit_region_;

  const std::chrono::milliseconds watch_interval_;
  std::mutex watch_mu_;  // guards stop_watching_ and watcher_
  std::condition_variable watch_cv_;
  bool stop_watching_ = false;
  std::thread watcher_;
};

// The application's overlay state. Throws std::logic_error when the App was
// built without one.
OverlayState& state(host::App& app);

// state(app).post_placement(). No result.
void update_pill_position(host::App& app);

// Turns "visualizer" into the non-activating floating panel (never takes
// focus, floats above other windows, lets clicks through). Failures are
// logged under "[setup_visualizer_panel]". Main thread.
void setup_visualizer_panel(host::App& app);

}  // namespace overlay
