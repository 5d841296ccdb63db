// Click-through regions of the overlay. The pill's window is much larger than
// what it draws and sits above everything, so it ignores the mouse: clicks
// fall through to the application underneath. While the overlay page shows
// something clickable it makes the overlay interactive and reports the
// rectangle those elements cover (the hit region); a monitor thread then
// checks the pointer every 8 ms, lets the window take the mouse only while the
// pointer is inside that rectangle, and tells the page where the pointer is
// ("visualizer-pointer" {x, y}, null once it leaves), since a window that
// ignores the mouse gets no hover events.
//
//   auto& regions = overlay::state(app).regions();
//   regions.set_hit_region(region);                      // nothing happens until the next check
//   auto st = regions.set_interactive(app, true);        // main thread; starts the monitor
//   regions.set_interactive(app, false);                 // clears the region, ignores the mouse at once
//
// Regions are in the page's coordinates: CSS pixels (points) from the
// top-left corner of the page, with the page's height when it was measured.
//
// One monitor thread at a time: a claim taken by compare-and-set; a monitor
// that ends while the overlay has become interactive again carries on
// instead, so no interactive period goes unwatched. The monitor only posts
// checks to the main thread, which does every window change.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/result.h"
#include "host/window.h"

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

struct PagePoint {
  double x = 0;
  double y = 0;
  bool operator==(const PagePoint&) const = default;
};

// Where the pointer (desktop coordinates) lies in the page of a window at
// `position` with `size`, when it is inside the region (edges included);
// nothing when it is outside or the region has no area.
// Where the pill's window takes clicks while it lets the others through: the
// hit region in window coordinates (its page's bottom edge is the window's),
// or nothing without a region.
std::optional<platform::Rect> input_region(const std::optional<VisualizerHitRegion>& region, host::Size size);

std::optional<PagePoint> pointer_in_region(const VisualizerHitRegion& region, host::Point position, host::Size size,
                                           double pointer_x, double pointer_y);

class RegionMonitor {
 public:
  // `period`: how often the monitor checks the pointer.
  explicit RegionMonitor(std::chrono::milliseconds period = std::chrono::milliseconds(8));
  RegionMonitor(const RegionMonitor&) = delete;
  RegionMonitor& operator=(const RegionMonitor&) = delete;
  // Ends the monitor and waits for it.
  ~RegionMonitor();

  std::optional<VisualizerHitRegion> hit_region() const;
  // Stores the region (nothing clears it). Any thread.
  void set_hit_region(std::optional<VisualizerHitRegion> region);

  bool interactive() const;
  // Whether the core last made the window ignore the mouse (initially yes).
  bool mouse_ignored() const;
  // The last pointer position sent to the page, if any.
  std::optional<PagePoint> last_pointer() const;
  bool monitor_running() const;
  size_t monitor_threads_started() const;
  bool escape_monitor_installed() const;

  // The Escape monitor that dismisses the overlay while it is interactive:
  // `install(true)` installs (or replaces) it, `install(false)` removes it.
  // Without one only the installed flag is kept.
  void set_escape_monitor(std::function<void(host::App&, bool install)> install);

  // Main thread. Fails with "visualizer window not available" when the pill's
  // window is gone (the flag then stays), and with
  // "set_ignore_cursor_events failed: <reason>" when the window refuses (the
  // Escape monitor then stays installed).
  common::Status set_interactive(host::App& app, bool interactive);

  // One check of the pointer against the region: reports the pointer to the
  // page and lets the mouse through outside the region. Main thread.
  void sync_passthrough(host::App& app);

  // Starts the monitor unless one runs.
  void start_monitor(host::App& app);

  // Not interactive and no region, without touching the window: the running
  // monitor notices and ends (the wake handler).
  void clear_without_window();

  // Ends the monitor and waits for it (the exit). Later starts start afresh.
  void stop();

  struct Cells;  // shared with the monitor thread and posted checks

 private:
  void run_monitor(host::App* app);

  const std::chrono::milliseconds period_;
  std::shared_ptr<Cells> cells_;
  std::mutex thread_mu_;  // guards thread_
  std::thread thread_;
};

}  // namespace overlay
