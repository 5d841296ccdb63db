/*
 * Keeps the dictation pill at the top centre or near the bottom of the screen and tells the
 * overlay page which layout applies. A watcher thread refreshes the full-screen flag once per
 * period and asks for a new placement, which posts the window work to the main thread. There the
 * current frame is compared with a target computed by small functions without state, and the
 * window moves only if the two differ enough. The mode flags are atomics, while the layout, the
 * placement counts and the watcher each have their own mutex.
 */
#include "overlay/placement.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/main_loop.h"
#include "host/window.h"
#include "overlay/codes.h"
#include "platform/focused_window.h"
#include "platform/workspace.h"

namespace overlay {
namespace {

constexpr const char* PILL = "visualizer";

}  // namespace

nlohmann::ordered_json to_json(const VisualizerLayout& layout) {
  return nlohmann::ordered_json{{"notch", layout.notch},
                                {"notchWidth", layout.notch_width},
                                {"barHeight", layout.bar_height},
                                {"topTaken", layout.top_taken}};
}

host::PanelProperties visualizer_panel_properties() {
  host::PanelProperties p;
  p.level = VISUALIZER_LEVEL;
  p.collection_behaviour = 1 + 16 + 64 + 256;  // all spaces, stationary, out of the cycle, beside full screen
  p.style_mask = 128;                          // non-activating, borderless
  p.floating = true;
  p.can_become_key = false;
  p.hides_on_deactivate = false;
  return p;
}

// On a screen 1512 wide with areas of 660 on both sides of the housing, the notch is 1512 - 660 -
// 660 = 192 wide. A missing side area counts as 0, and the result never goes below 0.
TopStrip top_of(const platform::Screen& screen) {
  TopStrip strip;
  if (screen.safe_area_top > 0) {
    const double left = screen.auxiliary_top_left ? screen.auxiliary_top_left->width : 0;
    const double right = screen.auxiliary_top_right ? screen.auxiliary_top_right->width : 0;
    strip.notch_width = std::max(screen.frame.width - left - right, 0.0);
    strip.bar_height = screen.safe_area_top;
  } else {
    strip.bar_height = screen.visible_frame.y - screen.frame.y;
  }
  // A hidden menu bar leaves a strip of 0, which becomes 24, so the page still gets a usable
  // height.
  if (strip.bar_height < 18) strip.bar_height = 24;
  return strip;
}

VisualizerLayout notch_layout(const platform::Screen& screen, bool fullscreen) {
  const TopStrip strip = top_of(screen);
  // No menu-bar strip: the visible frame reaches within a point of the top.
  const bool no_menu_bar = screen.visible_frame.y <= screen.frame.y + 1;
  // With the frame at y 0, a visible frame starting at 25 leaves the strip free, while one
  // starting at 0 or 1 marks it as taken even without a full-screen application.
  return VisualizerLayout{true, strip.notch_width, strip.bar_height, fullscreen || no_menu_bar};
}

host::Point notch_origin(const platform::Screen& screen, host::Size pill) {
  // A pill 300 wide on a screen 1512 wide at x 0 lands at x 606.
  return host::Point{screen.frame.x + (screen.frame.width - pill.width) * 0.5, screen.frame.y};
}

// With a primary display 900 high, a holder 1440 wide and a pill of 300 x 120, x is 720 - 150 =
// 570 and y is 900 - 100 - 120 = 680, or 765 in full screen.
PillFrame bottom_frame(const platform::Screen& primary, const platform::Screen& holder, std::optional<host::Size> pill,
                       bool fullscreen) {
  host::Size size{300, 120};
  // Each axis is judged alone: a size of 280 x 0 becomes 280 x 120.
  if (pill && pill->width > 0) size.width = pill->width;
  if (pill && pill->height > 0) size.height = pill->height;
  const double offset = fullscreen ? BOTTOM_OFFSET_FULLSCREEN : BOTTOM_OFFSET;
  const double bottom = primary.frame.y + primary.frame.height;
  return PillFrame{host::Point{holder.frame.width * 0.5 - size.width * 0.5, bottom - offset - size.height}, size};
}

// Exactly 1 point still counts as in place, so a position rounded by the window system does not
// cause a new move on each watcher pass.
bool needs_move(host::Point current, host::Point target) {
  return std::abs(current.x - target.x) > 1 || std::abs(current.y - target.y) > 1;
}

// Going from y 680 to 765 slides, as the distance is 85; going from the top edge to 680 jumps.
// Horizontal distance plays no part.
bool animates_move(host::Point current, host::Point target) { return std::abs(current.y - target.y) < 200; }

OverlayState::OverlayState(std::chrono::milliseconds watch_interval) : watch_interval_(watch_interval) {}

// The watcher uses this object, so it must be joined before the members go; destroying a
// std::thread that is still joinable would end the program.
OverlayState::~OverlayState() { stop_threads(); }

bool OverlayState::apply_visualizer_position(const nlohmann::json& value) {
  // The type is tested first because get_ref throws when the value is not a string.
  const bool at_notch = !(value.is_string() && value.get_ref<const std::string&>() == "bottom");
  return at_notch_.exchange(at_notch);
}

PillPlacements OverlayState::pill_placements() const {
  std::lock_guard<std::mutex> lock(placements_mu_);
  return placements_;
}

VisualizerLayout OverlayState::visualizer_layout() const {
  std::lock_guard<std::mutex> lock(layout_mu_);
  return layout_;
}

// Comparing and storing under one lock means that of two callers with the same new layout only one
// sends it. A first bottom layout equals the initial zeros and is not sent.
bool OverlayState::set_visualizer_layout(host::App& app, const VisualizerLayout& layout) {
  {
    std::lock_guard<std::mutex> lock(layout_mu_);
    const bool same = layout_ == layout;
    layout_ = layout;
    if (same) return false;
  }
  app.emit_to(PILL, "visualizer-layout", to_json(layout));
  return true;
}

// Called once the pill is found but before the screen is read, so a placement that ends up moving
// nothing counts too.
void OverlayState::count_placement() {
  std::lock_guard<std::mutex> lock(placements_mu_);
  ++placements_.count;
  placements_.last_at_notch = at_notch_.load();
  placements_.last_fullscreen = fullscreen_.load();
}

void OverlayState::post_placement(host::App& app) {
  if (!host::get_window(PILL)) return;
  // The posted job holds no ownership: if the state is gone when it runs, it does nothing. This
  // needs the state to be owned by a shared_ptr. The app is passed as a plain pointer and must
  // still exist then.
  std::weak_ptr<OverlayState> weak = weak_from_this();
  if (at_notch_.load()) {
    host::post_to_main([weak, target = &app] {
      if (auto self = weak.lock()) self->place_at_notch(*target);
    });
    return;
  }
  // Bottom mode needs no screen measurements for its layout, so it can be published from the
  // calling thread. Notch mode publishes on the main thread, after reading the screen.
  set_visualizer_layout(app, VisualizerLayout{});
  host::post_to_main([weak, target = &app, fullscreen = fullscreen_.load()] {
    if (auto self = weak.lock()) self->place_at_bottom(*target, fullscreen);
  });
}

void OverlayState::place_at_notch(host::App& app) {
  if (!host::on_main_thread()) return;
  auto pill = host::get_window(PILL);
  if (!pill) return;
  count_placement();
  auto screen = app.desktop().screens().main_screen();
  if (!screen) return;
  auto frame = pill->snapshot();
  if (!frame) return;
  // Raises a pill that has dropped below the panel level and leaves a higher one alone.
  if (frame->panel_properties.level < VISUALIZER_LEVEL) (void)pill->set_level(VISUALIZER_LEVEL);
  const host::Point target = notch_origin(*screen, frame->size);
  if (needs_move(frame->position, target)) (void)pill->set_position(target);
  // Runs even when the pill did not move, since the full-screen flag or the menu bar can change
  // while the position stays the same.
  set_visualizer_layout(app, notch_layout(*screen, fullscreen_.load()));
}

void OverlayState::place_at_bottom(host::App& app, bool fullscreen) {
  if (!host::on_main_thread()) return;
  auto pill = host::get_window(PILL);
  if (!pill) return;
  count_placement();
  auto& screens = app.desktop().screens();
  if (!screens.main_screen()) return;
  const auto all = screens.all();
  auto frame = pill->snapshot();
  if (all.empty() || !frame) return;
  // The display that holds the pill: the one under its middle.
  auto holder = screens.screen_at(frame->position.x + frame->size.width / 2, frame->position.y + frame->size.height / 2);
  // The middle may lie outside every display, so the top-left corner is tried next. If that fails
  // too, the pill stays where it is.
  if (!holder) holder = screens.screen_at(frame->position.x, frame->position.y);
  if (!holder) return;
  auto size = pill->outer_size();
  const PillFrame target =
      bottom_frame(all.front(), *holder, size ? std::optional<host::Size>(*size) : std::nullopt, fullscreen);
  if (!needs_move(frame->position, target.position)) return;
  (void)pill->set_frame(target.position, target.size, animates_move(frame->position, target.position));
}

common::Status OverlayState::start_fullscreen_watcher(host::App& app) {
  std::lock_guard<std::mutex> lock(watch_mu_);
  if (watcher_.joinable()) return common::ok_status();
  // Cleared before the thread starts; otherwise the flag left by an earlier stop would end the new
  // watcher after its first pass.
  stop_watching_ = false;
  try {
    watcher_ = std::thread([this, &app] { watch(app); });
  } catch (const std::system_error&) {
    return common::Error(codes::THREAD_SPAWN_FAILED, "failed to spawn thread");
  }
  return common::ok_status();
}

void OverlayState::stop_fullscreen_watcher() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(watch_mu_);
    stop_watching_ = true;
    // Moved out under the lock but joined outside it, because the watcher needs the same mutex to
    // leave its wait; joining while holding it would deadlock. A second caller finds an empty
    // thread and returns.
    ending = std::move(watcher_);
  }
  watch_cv_.notify_all();
  if (ending.joinable()) ending.join();
}

void OverlayState::stop_threads() {
  stop_fullscreen_watcher();
  regions_.stop();
}

void OverlayState::watch(host::App& app) {
  for (;;) {
    // The window manager says so where it can (EWMH); elsewhere the accessibility tree.
    if (auto full = app.desktop().workspace().frontmost_window_is_fullscreen()) {
      fullscreen_.store(*full);
    } else if (auto front = app.desktop().workspace().frontmost_application()) {
      auto held = platform::macos::focused_window_is_fullscreen(app.desktop().accessibility(), front->pid);
      fullscreen_.store(held.value_or(false));
    }
    // The placement comes before the wait, so the first one happens as soon as the watcher starts.
    post_placement(app);
    std::unique_lock<std::mutex> lock(watch_mu_);
    // The condition is tested before sleeping, so a stop requested during the placement is not
    // missed. The notification cuts a running wait short.
    if (watch_cv_.wait_for(lock, watch_interval_, [this] { return stop_watching_; })) return;
  }
}

OverlayState& state(host::App& app) {
  auto held = app.state<OverlayState>();
  if (!held) throw std::logic_error("the application was built without the overlay state");
  // A plain reference, valid only as long as the App keeps its state.
  return *held;
}

void update_pill_position(host::App& app) { state(app).post_placement(app); }

void setup_visualizer_panel(host::App&) {
  auto pill = host::get_window(PILL);
  if (!pill) return;
  (void)pill->set_shadow(false);  // a window without a shadow is no reason to stop
  // Letting clicks through and ordering to the front follow only after a successful conversion; a
  // failure returns before both.
  if (auto st = pill->make_panel(visualizer_panel_properties()); !st) {
    common::log_err("setup_visualizer_panel", "✗ Failed to convert: " + st.error().message);
    host::log_dev("Window", "✗ Failed to make the pill a floating panel: " + st.error().message);
    return;
  }
  (void)pill->set_ignore_cursor_events(true);
  (void)pill->order_front_regardless();
  host::trace(host::TraceLevel::Debug, "Window",
              "✓ The pill is a floating panel (above other windows, on every workspace, beside full-screen windows)");
}

void lend_notch(host::App& app, bool busy) {
  if (!host::on_main_thread()) return;
  // Docking matters only when hiding. Giving back skips this check, so a recorder pill undocked in
  // the meantime still becomes visible and clickable again.
  if (busy && !state(app).recorder_docked()) return;
  auto recorder = host::get_window("recorder");
  if (!recorder) return;
  (void)recorder->set_alpha(busy ? 0.0 : 1.0);
  (void)recorder->set_ignore_cursor_events(busy);
}

}  // namespace overlay
