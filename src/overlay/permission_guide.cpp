/*
 * Opens a pane of System Settings and places a small guide window beside it. The opening call
 * returns at once; a blocking-pool worker waits for the Settings window, computes a position and
 * posts the window's creation to the main loop. Positions are tried in order: beside the Settings
 * window, a spot on the primary screen, then a fixed point. The guide is found again by its label
 * alone, so building a new one replaces the old.
 */
#include "overlay/permission_guide.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "common/log.h"
#include "host/app.h"
#include "host/main_loop.h"
#include "host/runtime.h"
#include "overlay/placement.h"
#include "platform/workspace_queries.h"
#include "platform/desktop.h"
#include "platform/focused_window.h"
#include "platform/time_limit.h"

namespace overlay {
namespace {

using namespace std::chrono_literals;

constexpr auto REOPEN_AFTER = 1200ms;
constexpr auto SETTLE = 350ms;
constexpr auto FIND_WINDOW_FOR = 3s;
constexpr auto FIND_WINDOW_POLL = 150ms;
constexpr int GUIDE_MATERIAL = 6;  // popover
constexpr double GUIDE_CORNER_RADIUS = 14;

std::optional<int32_t> settings_pid(platform::Desktop& desktop) {
  return platform::workspace_queries::running_pid(desktop.workspace());
}

// Blocks its thread for up to roughly 3.35 seconds (350 ms to settle, then a 3 second search), so
// it belongs on a worker and not on the main thread.
std::optional<platform::Rect> wait_for_settings_frame(platform::Desktop& desktop) {
  // Reading another application's window needs the accessibility right. Without it the wait would
  // be pointless, so the caller goes straight to its fallback.
  if (!desktop.accessibility().is_process_trusted()) return std::nullopt;
  std::this_thread::sleep_for(SETTLE);
  const platform::TimeLimit limit(&desktop.clock(), FIND_WINDOW_FOR);
  while (!limit.passed()) {
    // The process id is asked for on each round, because System Settings may still be starting
    // when the search begins.
    if (auto pid = settings_pid(desktop)) {
      if (auto frame = platform::macos::focused_window_frame(desktop.accessibility(), *pid)) return frame;
    }
    std::this_thread::sleep_for(limit.next_slice(FIND_WINDOW_POLL));
  }
  return std::nullopt;
}

}  // namespace

std::string settings_pane_address(const std::string& pane) {
  return "x-apple.systempreferences:com.apple.preference.security?" + pane;
}

std::optional<host::Point> guide_position_beside(const std::vector<platform::Rect>& screens,
                                                 const platform::Rect& w) {
  const double cx = w.x + w.width / 2;
  const double cy = w.y + w.height / 2;
  // The window's centre decides which screen counts, so a window lying across two screens belongs
  // to the one holding its middle. A centre on no screen gives no position.
  auto on = std::find_if(screens.begin(), screens.end(), [&](const platform::Rect& s) { return s.contains(cx, cy); });
  if (on == screens.end()) return std::nullopt;
  const double left = on->x, top = on->y, right = on->x + on->width, bottom = on->y + on->height;

  // Right side first, with a gap of 14: a window at x 200 and 700 wide puts the guide at 914. If
  // it would come within 10 of the screen's right edge, the left side is tried. If that does not
  // fit either, the guide overlaps the window, ending 10 inside its right edge.
  double gx = w.x + w.width + 14;
  if (gx + GUIDE_WIDTH > right - 10) {
    gx = w.x - 14 - GUIDE_WIDTH;
    if (gx < left + 10) gx = w.x + w.width - GUIDE_WIDTH - 10;
  }
  // A screen too short for the guide and its margins has no place to keep it
  // in: the caller falls back to the middle of the primary screen.
  const double lowest = top + 10;
  const double highest = bottom - GUIDE_HEIGHT - 10;
  // Must come before the clamp, since std::clamp has undefined behaviour when its lower bound
  // exceeds its upper one.
  if (highest < lowest) return std::nullopt;
  return host::Point{gx, std::clamp(w.y + 52, lowest, highest)};
}

std::optional<host::Point> guide_fallback_position(const std::optional<platform::Rect>& primary) {
  if (!primary) return std::nullopt;
  const auto& p = *primary;
  // On a 1440 by 900 screen at the origin, x is 720 + 370 = 1090, or less if the guide would then
  // come within 16 of the right edge. Vertically it sits 80 above the centred position.
  return host::Point{std::min(p.x + p.width / 2 + 370, p.x + p.width - GUIDE_WIDTH - 16),
                     p.y + (p.height - GUIDE_HEIGHT) / 2 - 80};
}

host::WindowDefinition permission_guide_window(const std::string& permission_id, host::Point origin) {
  host::WindowDefinition guide;
  guide.label = GUIDE_LABEL;
  guide.title = "Sorvane permission guide";
  guide.role = host::WindowRole::Overlay;
  guide.window_class = "sorvane-guide";
  // The permission id travels in the address fragment, which is how this window's page is told
  // what to guide for.
  guide.url = "index.html#" + permission_id;
  guide.width = GUIDE_WIDTH;
  guide.height = GUIDE_HEIGHT;
  guide.x = origin.x;
  guide.y = origin.y;
  guide.resizable = false;
  guide.minimizable = false;
  guide.maximizable = false;
  guide.decorations = false;
  guide.transparent = true;
  guide.always_on_top = true;
  guide.always_on_bottom = false;
  guide.focus = false;
  guide.visible_on_all_workspaces = true;
  guide.theme = host::Theme::Dark;
  guide.shadow = true;
  return guide;
}

void open_settings_with_guide(host::App& app, const std::string& pane, const std::string& permission_id) {
  const std::string address = settings_pane_address(pane);
  auto desktop = app.desktop_handle();
  // Must be read before the pane is opened, because opening it starts System Settings and the
  // answer would no longer tell the two cases apart.
  const bool was_running = settings_pid(*desktop).has_value();
  desktop->permissions().open_settings_pane(address);
  if (!was_running) {
    // System Settings often drops the pane of the address that launched it.
    // On the App's clock; the task holds the desktop weakly, as the desktop
    // holds its clock.
    std::weak_ptr<platform::Desktop> weak = desktop;
    desktop->clock().after(REOPEN_AFTER, [weak, address] {
      if (auto held = weak.lock()) held->permissions().open_settings_pane(address);
    });
  }
  // The application owns its overlay state: while the state lives, so does
  // the application (the worker may outlive both).
  std::weak_ptr<OverlayState> alive = app.state<OverlayState>();
  // The worker owns the desktop it polls, but holds the application only as a plain pointer, which
  // it passes on without using.
  host::runtime::spawn_blocking([desktop, target = &app, alive, permission_id] {
    std::optional<host::Point> origin;
    if (auto frame = wait_for_settings_frame(*desktop)) {
      std::vector<platform::Rect> screens;
      for (const auto& s : desktop->screens().all()) screens.push_back(s.frame);
      origin = guide_position_beside(screens, *frame);
    }
    if (!origin) {
      const auto all = desktop->screens().all();
      // The first screen in the list stands for the primary one; with no screens there is no
      // fallback, and the fixed point 120, 120 is used.
      origin = guide_fallback_position(all.empty() ? std::nullopt : std::optional<platform::Rect>(all.front().frame));
    }
    const host::Point at = origin.value_or(host::Point{120, 120});
    host::post_to_main([target, alive, permission_id, at] {
      // The lock is tested on the main loop, right before the pointer is used. If the overlay's
      // state has gone in the meantime, no guide is built.
      if (alive.lock()) build_permission_guide(*target, permission_id, at);
    });
  });
}

void build_permission_guide(host::App& app, const std::string& permission_id, host::Point origin) {
  // The label is shared by every guide, so the old window goes first; a request for another
  // permission thus replaces the guide on show.
  if (auto old = host::get_window(GUIDE_LABEL)) (void)old->destroy();
  if (auto st = host::create_window(permission_guide_window(permission_id, origin)); !st) {
    common::log_err("Permissions", "Could not open the System Settings guide: " + st.error().message);
    return;
  }
  platform::EffectView glass;
  glass.material = GUIDE_MATERIAL;
  glass.active = true;
  glass.corner_radius = GUIDE_CORNER_RADIUS;
  (void)app.desktop().visual_effects().add_effect_view(GUIDE_LABEL, glass);  // a plain guide still guides
}

bool system_settings_open(host::App& app) { return settings_pid(app.desktop()).has_value(); }

void close_permission_guide(bool return_to_sorvane) {
  // Each step is posted on its own and looks its window up when it runs, so a window that has gone
  // by then is simply skipped.
  host::post_to_main([] {
    if (auto guide = host::get_window(GUIDE_LABEL)) (void)guide->destroy();
  });
  if (!return_to_sorvane) return;
  host::post_to_main([] {
    if (auto main = host::get_window("main")) (void)main->show();
  });
  host::post_to_main([] {
    if (auto main = host::get_window("main")) (void)main->unminimize();
  });
  host::post_to_main([] {
    if (auto main = host::get_window("main")) (void)main->set_focus();
  });
}

}  // namespace overlay
