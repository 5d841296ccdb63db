// Where the dictation pill (the window "visualizer") sits, and the watcher
// that follows full-screen applications.
//
//   overlay::apply_visualizer_position(stored);   // "bottom" -> bottom, anything else -> notch
//   overlay::update_pill_position(app);           // re-place from the flags; returns at once
//   std::thread(overlay::watch_fullscreen, std::ref(app)).detach();
//
// The flags are process-wide atomics (VISUALIZER_AT_NOTCH, IS_FULLSCREEN): any
// thread. Window work is posted to the main thread. The pill's geometry
// (notch, top centre, bottom margins) comes with the overlay panel; until then
// a placement is recorded with the flags it was made from and the window stays
// where it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace host {
class App;
}

namespace overlay {

// VISUALIZER_AT_NOTCH: true (the start value) places the pill at the notch or
// the top of the screen, false at the bottom.
bool visualizer_at_notch();
void set_visualizer_at_notch(bool at_notch);
// IS_FULLSCREEN: whether the frontmost application's focused window is full
// screen; written only by the watcher. Starts false.
bool is_fullscreen();

// Sets VISUALIZER_AT_NOTCH by one exchange from a "devVisualizerPosition"
// value: false for exactly the string "bottom", true for anything else
// (another string, null, a number). Answers the previous flag.
bool apply_visualizer_position(const nlohmann::json& value);

// Re-places "visualizer" from the flags: posted to the main thread, returns at
// once; nothing happens when the window does not exist. No result.
void update_pill_position(host::App& app);

// Turns "visualizer" into the non-activating floating panel (never takes
// focus, floats above other windows, lets clicks through). Failures are
// logged under "[setup_visualizer_panel]". Main thread.
void setup_visualizer_panel(host::App& app);

// Forever: records whether the frontmost application's focused window is full
// screen (unreadable counts as not; no frontmost application leaves the flag
// as it is), re-places the pill, sleeps 2 s. The body of a plain thread the
// setup hook starts; it ends with the process.
void watch_fullscreen(host::App& app);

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
// The last region set_visualizer_hit_region stored (nothing: none). Any thread;
// the overlay's click-through pass reads it on the main thread.
std::optional<VisualizerHitRegion> visualizer_hit_region();
void store_visualizer_hit_region(std::optional<VisualizerHitRegion> region);

namespace macos_permissions {
struct FrontmostApp {
  std::string name;       // empty when the application has none
  std::string bundle_id;  // empty when the application has none
  int32_t pid = 0;
};
// The frontmost application, or nothing. Never fails; any thread.
std::optional<FrontmostApp> frontmost_app();
}  // namespace macos_permissions

// ---- for tests ----
struct PillPlacements {
  size_t count = 0;            // placements carried out on the main thread
  bool last_at_notch = true;   // the flags the last one was made from
  bool last_fullscreen = false;
};
PillPlacements pill_placements();
// The watcher's period from now on (2 s unless changed).
void set_fullscreen_watch_interval_for_tests(std::chrono::milliseconds interval);
// Ends every running watcher and waits (at most 5 s) until they have; then
// resets the flags and counts to their start values. False when a watcher
// did not end in time.
bool stop_fullscreen_watchers_for_tests();

}  // namespace overlay
