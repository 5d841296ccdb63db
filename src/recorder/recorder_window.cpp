/*
 * Carries out placement changes of the recorder window and keeps the shared Placement record in
 * step with them. The open, close, dock, resize and pop_out functions post their work to the main
 * thread, and set_docked is the one switch between docked and floating, whether a command, a
 * finished drag, a pop-out or the first placement asks for it. Moves come in through
 * on_window_event: on_moved tells the user's drag from the program's own moves, and poll_release
 * later hands over to finish_drag, which switches, snaps back or stores the new position. The
 * geometry comes from the pl functions; this code applies it to the window.
 */
#include "recorder/recorder_window.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "common/log.h"
#include "common/strict_json.h"
#include "host/app.h"
#include "host/main_loop.h"
#include "host/settings.h"
#include "host/store.h"
#include "overlay/placement.h"
#include "recorder/window_placement.h"

namespace recorder::window {

namespace pl = placement;
using namespace std::chrono_literals;

namespace {

constexpr auto RELEASE_POLL = 30ms;
constexpr auto HOVER_POLL = 40ms;
constexpr auto POP_SETTLE = 40ms;

std::shared_ptr<RecorderState> state_of(host::App& app) { return app.state<RecorderState>(); }

// Runs `work` on the main thread with the App, unless the App has gone by then.
void on_main(host::App& app, std::function<void(host::App&)> work) {
  host::App* target = &app;
  host::post_to_main([target, work = std::move(work)] {
    // The captured pointer is compared with the current App before it is used, so work still
    // queued when the App goes is dropped.
    if (host::current_app() == target) work(*target);
  });
}

std::vector<platform::Screen> screens(host::App& app) { return app.desktop().screens().all(); }

std::optional<pl::Frame> frame_of(const host::Window& w) {
  auto snap = w.snapshot();
  if (!snap) return std::nullopt;
  return pl::Frame{snap->position.x, snap->position.y, snap->size.width, snap->size.height};
}

// The window's screen, else the first screen.
std::optional<platform::Screen> own_screen(host::App& app, const pl::Frame& frame) {
  auto all = screens(app);
  if (auto s = pl::screen_of(all, frame)) return s;
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Moves the window, remembering where: a move reported back to within a
// point of it is the program's own, not the user's.
void set_frame(host::App& app, const host::Window& w, const pl::Frame& f, bool animate = false) {
  // The origin is recorded before the window moves, so a Moved event that arrives at once is
  // already recognised in on_moved and cannot start a drag.
  if (auto st = state_of(app)) {
    st->with_placement([&](Placement& p) { p.expected_origin = std::make_pair(f.x, f.y); });
  }
  (void)w.set_frame({f.x, f.y}, {f.width, f.height}, animate);
}

// The docked strip has no shadow of its own: it continues the top bar.
void apply_look(const host::Window& w, bool docked) { (void)w.set_shadow(!docked); }

// The stored placement. The settings store keeps the last of a key given
// twice, so its file is read strictly to refuse such a placement whole.
pl::Saved stored() {
  auto value = host::stored_setting(SETTING);
  if (!value) return {};
  if (auto store = host::store::open(host::SETTINGS_FILE)) {
    std::ifstream in((*store)->path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<common::strict_json::Repeat> repeats;
    // An empty file, or one the strict parser refuses, reports no repeats here, and the value
    // already read is used.
    if (!text.empty() && common::strict_json::parse(text, {.repeats = &repeats})) {
      for (const auto& r : repeats) {
        // Only a repeat reported for the placement's own object discards it; repeats elsewhere in
        // the settings do not matter.
        if (r.object == "/" + std::string(SETTING)) return {};
      }
    }
  }
  return pl::saved_from(*value);
}

void store(const pl::Saved& saved) { (void)host::store_value(SETTING, pl::to_json(saved)); }

void emit(host::App& app, const char* event, const nlohmann::ordered_json& payload) {
  app.emit_to(LABEL, event, payload);
}

void start_hover_watch(host::App& app);

// Docks the window, or floats it at `at` (else at its remembered place, else
// at the default one), then stores the new placement and tells the page.
void set_docked(host::App& app, bool docked, std::optional<host::Point> at) {
  auto w = host::get_window(LABEL);
  auto st = state_of(app);
  if (!w || !st) return;
  // Read before anything changes, since the floating position is remembered only on the way from
  // floating to docked.
  const bool was_docked = st->with_placement([](Placement& p) { return p.docked; });
  apply_look(*w, docked);
  const auto frame = frame_of(*w);
  const bool visible = w->is_visible().value_or(false);
  pl::Saved saved = stored();
  if (docked) {
    // Docking a strip that is already docked must not replace the remembered floating point with
    // the strip's own position, and a hidden window has no position the user chose.
    if (visible && !was_docked && frame) {
      const host::Point keep = pl::saved_point(own_screen(app, *frame), *frame);
      saved.x = keep.x;
      saved.top = keep.y;
    }
    // Shown by the docking itself: on the screen with a housing, else the first.
    std::optional<platform::Screen> screen = visible && frame ? own_screen(app, *frame) : pl::housing_screen(screens(app));
    if (screen) {
      if (!visible) {
        (void)w->show();
        (void)w->order_front_regardless();
      }
      const overlay::TopStrip strip = overlay::top_of(*screen);
      // With hovering cleared, the next check_hover reports a pointer that already rests on the
      // strip, because it emits only when the value differs.
      st->with_placement([&](Placement& p) {
        p.docked = true;
        p.notch_width = strip.notch_width;
        p.bar_height = strip.bar_height;
        p.hovering = false;
      });
      set_frame(app, *w, pl::docked_frame(*screen));
    }
  } else {
    std::optional<host::Point> point = at;
    if (!point && saved.x && saved.top) point = host::Point{*saved.x, *saved.top};
    std::optional<platform::Screen> screen;
    // A point that lies on no current screen falls through to the window's own screen, then to the
    // first one; the point itself is still passed on to floating_frame.
    if (point) screen = pl::screen_at(screens(app), *point);
    if (!screen) {
      if (frame) {
        screen = own_screen(app, *frame);
      } else if (auto all = screens(app); !all.empty()) {
        screen = all.front();
      }
    }
    if (screen) {
      st->with_placement([](Placement& p) { p.docked = false; });
      set_frame(app, *w, pl::floating_frame(*screen, point));
    }
  }
  // The request is stored even when no screen was found, so the next opening still follows it.
  saved.docked = docked;
  store(saved);
  // Without a screen the docked flag was left as it was, so the overlay is told the value in force
  // and not the one asked for.
  const bool now_docked = st->with_placement([](Placement& p) { return p.docked; });
  overlay::state(app).set_recorder_docked(now_docked);
  if (docked) start_hover_watch(app);
  emit(app, LAYOUT_EVENT, to_json(st->layout()));
}

// The first placement of a new window: where it was last, docked or floating.
void place_new(host::App& app) {
  auto w = host::get_window(LABEL);
  if (!w) return;
  const pl::Saved saved = stored();
  // The new window is still hidden here, so set_docked picks the housing screen and shows the
  // window itself.
  if (saved.docked) return set_docked(app, true, std::nullopt);
  (void)w->show();
  (void)w->order_front_regardless();
  std::optional<host::Point> point;
  if (saved.x && saved.top) point = host::Point{*saved.x, *saved.top};
  std::optional<platform::Screen> screen;
  if (point) screen = pl::screen_at(screens(app), *point);
  // Reached without a remembered point, or when its screen is no longer there.
  if (!screen) screen = pl::housing_screen(screens(app));
  if (!screen) return;
  set_frame(app, *w, pl::floating_frame(*screen, point));
  apply_look(*w, false);
}

void check_hover(host::App& app) {
  auto w = host::get_window(LABEL);
  auto st = state_of(app);
  if (!w || !st) return;
  const auto frame = frame_of(*w);
  if (!frame) return;
  const auto [x, y] = app.desktop().screens().mouse_location();
  // All four edges count as inside: a strip at x = 100 with width 200 covers 100 to 300 inclusive.
  const bool inside = x >= frame->x && y >= frame->y && x <= frame->x + frame->width && y <= frame->y + frame->height;
  const bool changed = st->with_placement([&](Placement& p) {
    // A drag suspends hover changes; the last value stays and is compared again on the first tick
    // after the release.
    if (!p.docked || p.dragging || inside == p.hovering) return false;
    p.hovering = inside;
    return true;
  });
  if (changed) emit(app, HOVER_EVENT, inside);
}

// While docked: every 40 ms the pointer is checked against the strip. One
// watch at a time; it ends once the window floats or is gone.
void hover_tick(host::App& app, std::weak_ptr<RecorderState> weak) {
  // The weak pointer keeps a waiting tick from holding the state alive, and the chain of ticks
  // ends when the state is gone.
  auto st = weak.lock();
  if (!st) return;
  const bool go_on =
      host::get_window(LABEL).has_value() && st->with_placement([](Placement& p) { return p.docked; });
  if (!go_on) {
    // Clearing the flag lets a later docking start a new watch.
    st->with_placement([](Placement& p) { p.watching = false; });
    return;
  }
  // This is posted and so runs after the test above; check_hover therefore tests the docked flag
  // again itself.
  on_main(app, check_hover);
  host::App* target = &app;
  // The timer only posts back to the main thread, where the window may be touched, and checks the
  // App again before using it.
  app.desktop().clock().after(HOVER_POLL, [target, weak] {
    host::post_to_main([target, weak] {
      if (host::current_app() == target) hover_tick(*target, weak);
    });
  });
}

void start_hover_watch(host::App& app) {
  auto st = state_of(app);
  if (!st) return;
  // Test and set happen in one step: the first caller finds false and starts the ticks, a second
  // finds true and leaves the running watch alone.
  const bool start = st->with_placement([](Placement& p) { return !std::exchange(p.watching, true); });
  if (start) hover_tick(app, st);
}

// Ends a drag in one of four ways: an armed strip floats, an unarmed strip snaps back to the top
// centre, an armed panel docks, and an unarmed panel has its new position stored.
void finish_drag(host::App& app) {
  auto st = state_of(app);
  if (!st) return;
  // The flags are copied and cleared together, so the decision below rests on the state at release
  // while the record is already free for the next drag.
  const auto [docked, armed] = st->with_placement([](Placement& p) {
    const auto was = std::make_pair(p.docked, p.armed);
    p.dragging = false;
    p.armed = false;
    return was;
  });
  // The page is told to drop its armed look even if the window has gone by now.
  if (armed) emit(app, ARMED_EVENT, false);
  auto w = host::get_window(LABEL);
  if (!w) return;
  const auto frame = frame_of(*w);
  if (!frame) return;
  if (docked && armed) {
    // The panel lands centred under the pointer, its top where the strip's was.
    const double pointer_x = app.desktop().screens().mouse_location().first;
    // With the panel 400 points wide, a pointer at x = 700 puts its left edge at 500.
    return set_docked(app, false, host::Point{pointer_x - pl::FLOATING_WIDTH / 2, frame->y});
  }
  if (docked) {
    if (auto screen = own_screen(app, *frame)) set_frame(app, *w, pl::top_centre(*screen, {frame->width, frame->height}));
    return;
  }
  if (armed) return set_docked(app, true, std::nullopt);
  // The stored placement is read first so that only the position changes and the rest is written
  // back as it was.
  pl::Saved saved = stored();
  saved.x = frame->x;
  saved.top = frame->y;
  store(saved);
}

// A drag ends when the left button comes up: polled every 30 ms.
void poll_release(host::App& app) {
  host::App* target = &app;
  std::weak_ptr<RecorderState> weak = state_of(app);
  app.desktop().clock().after(RELEASE_POLL, [target, weak] {
    host::post_to_main([target, weak] {
      // A poll that comes due after the App or its state has gone ends the chain without finishing
      // the drag.
      if (host::current_app() != target || weak.expired()) return;
      // Each poll arms just one successor, so a single chain runs until the button is up.
      if (target->desktop().screens().left_button_held()) return poll_release(*target);
      finish_drag(*target);
    });
  });
}

void on_moved(host::App& app, const pl::Frame& frame) {
  auto st = state_of(app);
  if (!st) return;
  const auto screen = own_screen(app, frame);
  if (!screen) return;
  const bool held = app.desktop().screens().left_button_held();
  struct Step {
    bool armed_changed = false;
    bool armed = false;
    bool started = false;
  };
  const auto step = st->with_placement([&](Placement& p) -> std::optional<Step> {
    // Both axes must be less than 1 point off: for an expected (100, 50), a report of (100.6,
    // 49.5) is the program's own move and (101, 50) is not. A match does not use up the
    // expectation, which stays until the next set_frame or close.
    if (p.expected_origin && std::abs(frame.x - p.expected_origin->first) < 1 &&
        std::abs(frame.y - p.expected_origin->second) < 1) {
      return std::nullopt;  // the program's own move
    }
    // A move with the button up is no drag, so it neither arms the window nor starts polling.
    if (!held) return std::nullopt;
    Step s;
    s.armed = pl::armed_at(p.docked, *screen, frame);
    // Compared before p.armed is overwritten, so the page hears only of changes and not of each
    // move.
    s.armed_changed = s.armed != p.armed;
    p.armed = s.armed;
    // True just for the first move of a drag, which is what keeps it to one polling chain.
    s.started = !std::exchange(p.dragging, true);
    return s;
  });
  if (!step) return;
  if (step->armed_changed) emit(app, ARMED_EVENT, step->armed);
  if (step->started) poll_release(app);
}

void resize_now(host::App& app, host::Size size) {
  auto w = host::get_window(LABEL);
  auto st = state_of(app);
  if (!w || !st) return;
  const bool waits = st->with_placement([&](Placement& p) {
    // During a pop-out only the latest size is kept: after requests for 400 x 200 and then 400 x
    // 300, just the second is applied.
    if (p.popping) p.pending_size = std::make_pair(size.width, size.height);
    return p.popping;
  });
  if (waits) return;
  const auto frame = frame_of(*w);
  if (!frame) return;
  // Differences under half a point on both axes count as no change, so a request for 400.3 x 268.2
  // leaves a 400 x 268 window alone.
  if (std::abs(frame->width - size.width) < 0.5 && std::abs(frame->height - size.height) < 0.5) return;
  if (st->with_placement([](Placement& p) { return p.docked; })) {
    if (auto screen = own_screen(app, *frame)) set_frame(app, *w, pl::top_centre(*screen, size));
    return;
  }
  // The screen is looked up one point inside the top-left corner, so a corner lying exactly on a
  // border between screens is judged from the window's side of it.
  set_frame(app, *w, pl::resized_floating(pl::screen_at(screens(app), {frame->x + 1, frame->y + 1}), *frame, size));
}

void pop_out_now(host::App& app, host::Point pointer) {
  auto w = host::get_window(LABEL);
  auto st = state_of(app);
  // Without a screen set_docked could not place the window, so nothing is started.
  if (!w || !st || screens(app).empty()) return;
  set_docked(app, false, pl::pop_out_point(pointer));
  // Read back after floating and before shrinking, because this is the frame the window grows back
  // to.
  const auto full = frame_of(*w);
  if (!full) return;
  set_frame(app, *w, pl::pop_out_shrunk(*full));
  // Set in the same main-thread turn as the shrink, so a posted resize runs either before the
  // pop-out or after the flag is up, where it waits.
  st->with_placement([](Placement& p) {
    p.popping = true;
    p.pending_size.reset();
  });
  // It grows back to the panel a moment later; a resize asked meanwhile follows.
  host::App* target = &app;
  const pl::Frame grown = *full;
  app.desktop().clock().after(POP_SETTLE, [target, grown] {
    host::post_to_main([target, grown] {
      if (host::current_app() != target) return;
      auto st = state_of(*target);
      if (!st) return;
      if (auto w = host::get_window(LABEL)) set_frame(*target, *w, grown, true);
      // The flag is cleared even if the window has gone meanwhile; left set, it would make later
      // resizes wait without end.
      const auto pending = st->with_placement([](Placement& p) {
        p.popping = false;
        return std::exchange(p.pending_size, std::nullopt);
      });
      // Runs after popping is cleared, or resize_now would only put the size aside again.
      if (pending) resize_now(*target, {pending->first, pending->second});
    });
  });
}

}  // namespace

nlohmann::ordered_json to_json(const Layout& layout) {
  nlohmann::ordered_json out;
  out["docked"] = layout.docked;
  out["canDock"] = layout.can_dock;
  out["notchWidth"] = layout.notch_width;
  out["barHeight"] = layout.bar_height;
  return out;
}

host::WindowDefinition definition() {
  host::WindowDefinition d;
  d.label = LABEL;
  d.title = "Meeting";
  d.role = host::WindowRole::Panel;
  d.width = pl::FLOATING_WIDTH;
  d.height = pl::FLOATING_HEIGHT;
  d.resizable = false;
  d.minimizable = false;
  d.maximizable = false;
  d.decorations = false;
  d.transparent = true;
  d.always_on_top = true;
  // Stays hidden until it is placed; for a docked placement, set_docked takes the hidden state as
  // the sign to choose the housing screen.
  d.visible = false;
  d.focus = false;
  d.focusable = false;
  d.skip_taskbar = true;
  d.visible_on_all_workspaces = true;
  d.theme = host::Theme::Dark;
  return d;
}

void open(host::App& app) {
  on_main(app, [](host::App& app) {
    // A window that already exists keeps its placement and is only shown.
    if (auto w = host::get_window(LABEL)) {
      (void)w->show();
      return;
    }
    if (auto made = host::create_window(definition()); !made) {
      common::log_err("Meetings", "Couldn't open the recorder: " + made.error().message);
      return;
    }
    place_new(app);
  });
}

void close(host::App& app) {
  // On the main thread after the open (posted there too), so that a stop right after a start
  // cannot run before the window exists and leave it behind.
  on_main(app, [](host::App& app) {
    // RecorderState outlives the window, so the flags are reset for the next one. The watching
    // flag is left out because hover_tick clears it on its next turn, and the stored placement is
    // untouched, so the next window opens docked or floating as before.
    if (auto st = state_of(app)) {
      st->with_placement([](Placement& p) {
        p.expected_origin.reset();
        p.docked = false;
        p.dragging = false;
        p.armed = false;
        p.hovering = false;
      });
    }
    overlay::state(app).set_recorder_docked(false);
    if (auto w = host::get_window(LABEL)) (void)w->destroy();  // gone meanwhile: nothing to destroy
  });
}

void dock(host::App& app, bool docked) {
  on_main(app, [docked](host::App& app) { set_docked(app, docked, std::nullopt); });
}

void resize(host::App& app, double width, double height) {
  // Clamped before posting, so a size put aside during a pop-out is already within range.
  const host::Size size = pl::clamp_size(width, height);
  on_main(app, [size](host::App& app) { resize_now(app, size); });
}

void pop_out(host::App& app, double screen_x, double screen_y) {
  on_main(app, [screen_x, screen_y](host::App& app) { pop_out_now(app, {screen_x, screen_y}); });
}

void on_window_event(host::App& app, const host::Window& window, const host::WindowEvent& event) {
  // The hook also gets events of other windows and other kinds; only this window's moves may drive
  // the drag.
  if (window.label() != LABEL || event.kind != host::WindowEventKind::Moved) return;
  on_moved(app, event.frame);
}

}  // namespace recorder::window
