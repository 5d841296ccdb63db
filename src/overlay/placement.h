// Where the dictation pill (the window "visualizer") sits, and the watcher
// that follows full-screen applications. The flags, the published layout and
// the watcher live in the App's OverlayState (start-up registers it):
//
//   auto& overlay = overlay::state(app);
//   overlay.apply_visualizer_position(stored);   // "bottom" -> bottom, anything else -> notch
//   overlay::update_pill_position(app);          // re-place from the flags; returns at once
//   overlay.start_fullscreen_watcher(app);       // stopped at the exit, or when the state ends
//   auto layout = overlay.visualizer_layout();   // what the overlay page was last told
//
// Notch mode puts the pill's top edge on the top edge of the main screen,
// centred, and tells the page how wide the camera housing is and how tall the
// menu-bar strip; bottom mode puts it 100 points above the bottom of the
// primary display (15 while a full-screen application is in front). A move
// happens only when the pill is more than 1 point off its target, so the
// watcher's steady state touches no window; "visualizer-layout" goes to the
// overlay page only when the layout changed.
//
// Coordinates are the desktop's logical points with the origin at the
// top-left corner of the main screen, y downwards (platform/geometry.h).
//
// The flags are atomics: any thread. Window work is posted to the main
// thread, where it does nothing when it finds itself elsewhere.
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
#include "host/window.h"
#include "overlay/permissions.h"
#include "overlay/region_monitor.h"
#include "platform/screens.h"
#include "platform/workspace.h"

namespace host {
class App;
}

namespace overlay {

// Where the pill sits, as the overlay page is told. In bottom mode every
// field is false or 0.
struct VisualizerLayout {
  bool notch = false;       // placed at the top of the screen
  double notch_width = 0;   // width of the camera housing; 0 without one
  double bar_height = 0;    // height of the strip at the top of the screen
  bool top_taken = false;   // a full-screen window or a hidden menu bar occupies that strip
  bool operator==(const VisualizerLayout&) const = default;
};

// {"notch", "notchWidth", "barHeight", "topTaken"}, in that order.
nlohmann::ordered_json to_json(const VisualizerLayout& layout);

// The panel the pill becomes: above the menu bar and full-screen
// applications (level 1000), on every space, out of the window cycle and
// beside full-screen applications (behaviour 337 = 1 + 16 + 64 + 256), a
// non-activating borderless panel (style 128) that never becomes key.
host::PanelProperties visualizer_panel_properties();
inline constexpr int VISUALIZER_LEVEL = 1000;

// The strip at the top of a screen: with a camera housing, the width between
// the menu-bar areas beside it and the housing's height; without one, no
// width and the menu bar's height. A height under 18 points counts as 24.
struct TopStrip {
  double notch_width = 0;
  double bar_height = 0;
};
TopStrip top_of(const platform::Screen& screen);

// The layout notch mode publishes for the screen.
VisualizerLayout notch_layout(const platform::Screen& screen, bool fullscreen);
// The pill's origin in notch mode: top edge on the screen's top, centred.
host::Point notch_origin(const platform::Screen& screen, host::Size pill);

// The pill's frame in bottom mode: `offset` points above the bottom of the
// primary display, centred for the width of the display that holds it (whose
// own origin is not added). An unreadable size, or an axis of 0, counts as
// 300 x 120.
struct PillFrame {
  host::Point position;
  host::Size size;
};
PillFrame bottom_frame(const platform::Screen& primary, const platform::Screen& holder, std::optional<host::Size> pill,
                       bool fullscreen);
inline constexpr double BOTTOM_OFFSET = 100;
inline constexpr double BOTTOM_OFFSET_FULLSCREEN = 15;

// A placement moves the pill only when it is more than 1 point off on either
// axis, and slides it only when the vertical distance is under 200 points.
bool needs_move(host::Point current, host::Point target);
bool animates_move(host::Point current, host::Point target);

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
  // Stops the watcher and the region monitor and waits for them.
  ~OverlayState();

  // VISUALIZER_AT_NOTCH: true (the start value) places the pill at the notch
  // or the top of the screen, false at the bottom.
  bool visualizer_at_notch() const { return at_notch_.load(); }
  // The full-screen watcher's period.
  std::chrono::milliseconds watch_interval() const { return watch_interval_; }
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
  std::optional<VisualizerHitRegion> visualizer_hit_region() const { return regions_.hit_region(); }
  void store_visualizer_hit_region(std::optional<VisualizerHitRegion> region) { regions_.set_hit_region(region); }

  // Click-through regions and the pointer monitor.
  RegionMonitor& regions() { return regions_; }

  // What the permission rows and steps ask of the rest of the program.
  PermissionWiring& permission_hooks() { return permission_hooks_; }

  // The layout last published (initially bottom-mode zeros). Any thread.
  VisualizerLayout visualizer_layout() const;
  // Stores the layout; when it differs from the stored one, sends
  // "visualizer-layout" to the overlay page. Answers whether it was sent.
  bool set_visualizer_layout(host::App& app, const VisualizerLayout& layout);

  // Whether the meeting recorder's pill is docked at the notch (the recorder
  // sets it; lend_notch reads it). Initially not.
  void set_recorder_docked(bool docked) { recorder_docked_.store(docked); }
  bool recorder_docked() const { return recorder_docked_.load(); }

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

  // Re-places "visualizer" from the flags: notch mode is posted to the main
  // thread; bottom mode publishes its layout at once and posts the move with
  // the full-screen flag as it is now. Returns at once; nothing happens when
  // the window does not exist or this state has gone by then.
  void post_placement(host::App& app);

  // Stops the watcher and the region monitor (the exit, the state's end).
  void stop_threads();

 private:
  void watch(host::App& app);
  void place_at_notch(host::App& app);
  void place_at_bottom(host::App& app, bool fullscreen);
  void count_placement();

  std::atomic<bool> at_notch_{true};
  std::atomic<bool> fullscreen_{false};

  std::atomic<bool> recorder_docked_{false};

  mutable std::mutex placements_mu_;  // written on the main thread
  PillPlacements placements_;

  // Held only for the compare-and-store; the event goes out after.
  mutable std::mutex layout_mu_;
  VisualizerLayout layout_;

  RegionMonitor regions_;
  PermissionWiring permission_hooks_;

  const std::chrono::milliseconds watch_interval_;
  std::mutex watch_mu_;  // guards stop_watching_ and watcher_
  std::condition_variable watch_cv_;
  bool stop_watching_ = false;
  std::thread watcher_;
};

// The application's overlay state. Throws std::logic_error when the App was
// built without one.
OverlayState& state(host::App& app);

// state(app).post_placement(app). No result; any thread.
void update_pill_position(host::App& app);

// Turns "visualizer" into the non-activating floating panel (never takes
// focus, floats above other windows, lets clicks through) and orders it
// front; nothing when the window does not exist. A failure leaves an
// ordinary window and is logged under "[setup_visualizer_panel]" and as
// "dev-log". Main thread.
void setup_visualizer_panel(host::App& app);

// Lends the notch to the overlay (busy) or gives it back: while busy, the
// meeting recorder's docked pill ("recorder") is fully transparent and lets
// clicks through; not busy makes it opaque and clickable again. A recorder
// pill that is not docked is left alone while busy. Main thread.
void lend_notch(host::App& app, bool busy);


}  // namespace overlay
