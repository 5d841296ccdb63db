/*
 * Decides, check by check, whether the overlay window takes the mouse, and tells its page where
 * the pointer is. A background thread posts a check to the main thread once per period while the
 * overlay is interactive; each check compares the pointer with the stored region, updates the
 * window and emits an event if the position changed. State lives in one shared block, so posted
 * checks can outlast the monitor object. Turning interactive on starts the thread; turning it off
 * lets the loop run out.
 */
#include "overlay/region_monitor.h"

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "host/main_loop.h"
#include "overlay/codes.h"

namespace overlay {

struct RegionMonitor::Cells {
  mutable std::mutex region_mu;  // held only for the copy
  std::optional<VisualizerHitRegion> region;
  mutable std::mutex pointer_mu;  // never held with region_mu
  std::optional<PagePoint> last_pointer;

  std::atomic<bool> interactive{false};
  std::atomic<bool> active{false};  // a monitor thread holds the claim
  // Starts true, so a first check with the pointer outside makes no call to the window.
  std::atomic<bool> mouse_ignored{true};
  std::atomic<bool> stopping{false};
  std::atomic<size_t> started{0};
  std::mutex wait_mu;
  std::condition_variable wake;

  mutable std::mutex escape_mu;  // guards escape
  std::function<void(host::App&, bool)> escape;
  std::atomic<bool> escape_installed{false};
};

namespace {

constexpr const char* PILL = "visualizer";

// Copies the callback under the lock and calls it after release, so a callback that sets a new one
// does not deadlock.
void set_escape(RegionMonitor::Cells& cells, host::App& app, bool install) {
  std::function<void(host::App&, bool)> escape;
  {
    std::lock_guard<std::mutex> lock(cells.escape_mu);
    escape = cells.escape;
  }
  if (escape) escape(app, install);
  cells.escape_installed.store(install);
}

void sync(RegionMonitor::Cells& cells, host::App& app) {
  if (!host::on_main_thread()) return;
  auto pill = host::get_window(PILL);
  if (!pill) return;
  std::optional<VisualizerHitRegion> region;
  {
    std::lock_guard<std::mutex> lock(cells.region_mu);
    region = cells.region;
  }
  std::optional<PagePoint> inside;
  auto frame = pill->snapshot();
  if (region && region->width > 0 && region->height > 0 && frame) {
    const auto [px, py] = app.desktop().screens().mouse_location();
    inside = pointer_in_region(*region, frame->position, frame->size, px, py);
  }
  // The desktop's window takes clicks inside the region itself, between two checks too.
  if (frame) {
    // Set only when it differs from what the window already has, as this runs on each check.
    const auto input = input_region(region, frame->size);
    if (frame->input_region != input) (void)pill->set_input_region(input);
  }

  // Built under the lock but emitted after it is released. A pointer resting at one spot gives one
  // event, and leaving the region gives a single null.
  std::optional<nlohmann::ordered_json> report;
  {
    std::lock_guard<std::mutex> lock(cells.pointer_mu);
    if (inside && inside != cells.last_pointer) {
      cells.last_pointer = inside;
      report = nlohmann::ordered_json{{"x", inside->x}, {"y", inside->y}};
    } else if (!inside && cells.last_pointer) {
      cells.last_pointer.reset();
      report = nlohmann::ordered_json(nullptr);
    }
  }
  if (report) app.emit_to(PILL, "visualizer-pointer", *report);

  const bool wanted = !inside.has_value();
  // exchange returns the previous value, so the window is called only when the pointer crosses the
  // region's edge.
  if (cells.mouse_ignored.exchange(wanted) != wanted) (void)pill->set_ignore_cursor_events(wanted);
}

}  // namespace

std::optional<platform::Rect> input_region(const std::optional<VisualizerHitRegion>& region, host::Size size) {
  // Written as negated comparisons so that a NaN width or height is rejected too.
  if (!region || !(region->width > 0) || !(region->height > 0)) return std::nullopt;
  // The page is aligned to the window's bottom: with a window 600 high, a page 580 high and y 100,
  // the rectangle starts at 600 - 580 + 100 = 120.
  return platform::Rect{region->x, size.height - region->viewport_height + region->y, region->width, region->height};
}

std::optional<PagePoint> pointer_in_region(const VisualizerHitRegion& region, host::Point position, host::Size size,
                                           double pointer_x, double pointer_y) {
  if (!(region.width > 0) || !(region.height > 0)) return std::nullopt;
  // The page's y counts from the top of a page viewport_height tall whose
  // bottom edge is the window's bottom edge.
  const double left = position.x + region.x;
  const double top = position.y + size.height - region.viewport_height + region.y;
  if (pointer_x < left || pointer_x > left + region.width) return std::nullopt;
  if (pointer_y < top || pointer_y > top + region.height) return std::nullopt;
  // Undoes the same shift: for a window at (100, 50), 600 high with a 580 page, a pointer at (150,
  // 180) becomes (50, 110).
  return PagePoint{pointer_x - position.x, pointer_y - position.y - size.height + region.viewport_height};
}

RegionMonitor::RegionMonitor(std::chrono::milliseconds period)
    : period_(period), cells_(std::make_shared<Cells>()) {}

// Destroying a std::thread that is still joinable would terminate the program.
RegionMonitor::~RegionMonitor() { stop(); }

std::optional<VisualizerHitRegion> RegionMonitor::hit_region() const {
  std::lock_guard<std::mutex> lock(cells_->region_mu);
  return cells_->region;
}

void RegionMonitor::set_hit_region(std::optional<VisualizerHitRegion> region) {
  std::lock_guard<std::mutex> lock(cells_->region_mu);
  cells_->region = region;
}

bool RegionMonitor::interactive() const { return cells_->interactive.load(); }
bool RegionMonitor::mouse_ignored() const { return cells_->mouse_ignored.load(); }
std::optional<PagePoint> RegionMonitor::last_pointer() const {
  std::lock_guard<std::mutex> lock(cells_->pointer_mu);
  return cells_->last_pointer;
}
bool RegionMonitor::monitor_running() const { return cells_->active.load(); }
size_t RegionMonitor::monitor_threads_started() const { return cells_->started.load(); }
bool RegionMonitor::escape_monitor_installed() const { return cells_->escape_installed.load(); }

void RegionMonitor::set_escape_monitor(std::function<void(host::App&, bool install)> install) {
  std::lock_guard<std::mutex> lock(cells_->escape_mu);
  cells_->escape = std::move(install);
}

common::Status RegionMonitor::set_interactive(host::App& app, bool interactive) {
  auto pill = host::get_window(PILL);
  if (!pill) return common::Error(codes::VISUALIZER_UNAVAILABLE, "visualizer window not available");
  // Stored before the monitor starts, because its loop tests this flag and would end at once if it
  // were still false.
  cells_->interactive.store(interactive);
  if (interactive) {
    start_monitor(app);
    sync(*cells_, app);
    set_escape(*cells_, app, true);  // installing again replaces the earlier one
    return common::ok_status();
  }
  set_hit_region(std::nullopt);
  (void)pill->set_input_region(std::nullopt);
  if (auto st = pill->set_ignore_cursor_events(true); !st) {
    return common::Error(codes::SET_IGNORE_CURSOR_EVENTS_FAILED,
                         "set_ignore_cursor_events failed: " + st.error().message);
  }
  // Kept in step with the window, since the next check compares against this value to decide
  // whether to call it.
  cells_->mouse_ignored.store(true);
  set_escape(*cells_, app, false);
  return common::ok_status();
}

void RegionMonitor::sync_passthrough(host::App& app) { sync(*cells_, app); }

void RegionMonitor::start_monitor(host::App& app) {
  bool expected = false;
  // Whoever flips the flag from false to true starts the thread; other callers return at once.
  if (!cells_->active.compare_exchange_strong(expected, true)) return;
  std::lock_guard<std::mutex> lock(thread_mu_);
  // A monitor that ended gave up its claim on the way out; it is gone or going.
  if (thread_.joinable()) thread_.join();
  // Cleared after the join, or the new thread would see an earlier stop and end immediately.
  cells_->stopping.store(false);
  try {
    // Assigning over a joinable thread would terminate the program, hence the join above.
    thread_ = std::thread([this, target = &app] { run_monitor(target); });
    cells_->started.fetch_add(1);
  } catch (const std::system_error&) {
    cells_->active.store(false);  // no thread: the next start tries again
  }
}

void RegionMonitor::run_monitor(host::App* app) {
  auto cells = cells_;
  for (;;) {
    while (cells->interactive.load() && !cells->stopping.load()) {
      // The lambda holds its own reference to the state, which keeps it alive until the check has
      // run.
      host::post_to_main([cells, app] { sync(*cells, *app); });
      std::unique_lock<std::mutex> lock(cells->wait_mu);
      // Only stopping cuts the wait short; a cleared interactive flag is noticed when the period
      // runs out.
      cells->wake.wait_for(lock, period_, [&] { return cells->stopping.load(); });
    }
    host::post_to_main([cells] {
      if (!host::on_main_thread()) return;
      if (auto pill = host::get_window(PILL)) (void)pill->set_ignore_cursor_events(true);
      cells->mouse_ignored.store(true);
      std::lock_guard<std::mutex> lock(cells->pointer_mu);
      cells->last_pointer.reset();
    });
    // The claim is released before interactive is read again. A start that came while it was still
    // held did nothing, so this second look picks it up; if another caller has claimed since, the
    // exchange below fails and this thread ends.
    cells->active.store(false);
    if (cells->stopping.load() || !cells->interactive.load()) return;
    // Interactive again since the loop ended: carry on as the new monitor.
    bool expected = false;
    if (!cells->active.compare_exchange_strong(expected, true)) return;
  }
}

void RegionMonitor::clear_without_window() {
  cells_->interactive.store(false);
  set_hit_region(std::nullopt);
}

void RegionMonitor::stop() {
  {
    // Set under the mutex the monitor waits with, so the change cannot fall between its test and
    // its sleep and lose the wake-up.
    std::lock_guard<std::mutex> lock(cells_->wait_mu);
    cells_->stopping.store(true);
  }
  cells_->wake.notify_all();
  std::lock_guard<std::mutex> lock(thread_mu_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace overlay
