/*
 * Keeps the application's windows as records in memory, keyed by label, and reports changes to
 * them through two channels. Window operations look up their record under one mutex, edit it and
 * collect events. The observer is then called directly on the calling thread, while the hook
 * receives its events through a post to the main thread. The mutex is not recursive, so neither
 * callback runs while it is held, and code that runs under it must not call window operations. The
 * user_* functions bring in what the user did to a window and apply limits that differ from those
 * of the program's own calls.
 */
#include "host/window.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "host/main_loop.h"
#include "platform/screens.h"

namespace host {
namespace {

// A window's current state, kept apart from the definition inside the snapshot: operations change
// the snapshot's own fields, while the definition keeps the values the window was created with.
struct WindowRecord {
  WindowSnapshot s;
  std::set<std::string> failures;  // operations whose next call fails
};

// An event collected under MUTEX for later delivery. It carries the label rather than a reference
// to the record, since the window may be destroyed before the main thread gets to it.
struct PendingEvent {
  std::string label;
  WindowEvent event;
};

// Guards every window record and the hook/observer cells. Events are queued
// under the lock and delivered on the main thread outside it, so a hook may
// call window operations freely.
std::mutex MUTEX;
// Allocated once and never freed, as are the cells below, so a thread still running during process
// exit cannot meet a destroyed map.
std::map<std::string, WindowRecord>& records() {
  static auto* r = new std::map<std::string, WindowRecord>();
  return *r;
}
// Labels in order of creation, which the sorted map cannot give. create_window and destroy change
// it under the same lock as the map, so the two hold the same labels.
std::vector<std::string>& order() {
  static auto* o = new std::vector<std::string>();
  return *o;
}
WindowEventHook& hook() {
  static auto* h = new WindowEventHook();
  return *h;
}
WindowObserver& observer() {
  static auto* o = new WindowObserver();
  return *o;
}
// The screens windows are placed on: the running application's.
std::shared_ptr<const platform::Screens>& screens() {
  static auto* s = new std::shared_ptr<const platform::Screens>();
  return *s;
}

common::Error not_found(const std::string& label) {
  return common::Error("window_not_found", "window not found: " + label);
}

// Erasing is what makes an injected failure work once: the first matching call removes the name
// and fails, and the next one goes through.
bool take_failure(WindowRecord& r, const char* op) { return r.failures.erase(op) > 0; }

common::Error injected(const std::string& label, const char* op) {
  return common::Error("window_operation_failed", std::string(op) + " failed for window " + label);
}

// Returns a copy, so the hook can be called with the lock released and stays valid even if it is
// replaced in the meantime.
WindowEventHook current_hook() {
  std::lock_guard<std::mutex> lock(MUTEX);
  return hook();
}

// Hands collected events to the main thread in the order they were pushed. Call it with MUTEX
// released. The hook is read when the batch runs, not when it is queued, and that one copy serves
// the whole batch.
void deliver(std::vector<PendingEvent> events) {
  if (events.empty()) return;
  post_to_main([events = std::move(events)] {
    WindowEventHook h = current_hook();
    for (const auto& e : events) {
      // Looked up again for each event, because the hook's handling of an earlier one may have
      // destroyed the window. Only close requests depend on the answer; focus and move events
      // still reach the hook for a window that has gone.
      bool exists;
      {
        std::lock_guard<std::mutex> lock(MUTEX);
        exists = records().count(e.label) > 0;
      }
      if (e.event.kind == WindowEventKind::CloseRequested) {
        if (!exists) continue;
        CloseRequest req;
        if (h) h(Window(e.label), e.event, &req);
        // Closing is the default: the window is destroyed unless the hook prevented it, and so
        // also when no hook is set.
        if (!req.prevented()) (void)Window(e.label).destroy();  // gone already: nothing to do
        continue;
      }
      if (h) h(Window(e.label), e.event, nullptr);
    }
  });
}

// Calls the observer at once on the calling thread, through a copy taken under the lock. MUTEX
// must not be held here: taking it again would deadlock.
void notify(const std::string& label, WindowChange change) {
  WindowObserver o;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    o = observer();
  }
  if (o) o(label, change);
}

// Takes the focus from the window, if it has it. Requires MUTEX.
void drop_focus_locked(const std::string& label, WindowRecord& r, std::vector<PendingEvent>& events) {
  // Without focus there is nothing to lose, so an event is queued only for a real change.
  if (!r.s.focused) return;
  r.s.focused = false;
  events.push_back({label, {WindowEventKind::Focused, false}});
}

// Moves focus to `label` (or away from everything when empty). Requires MUTEX.
void move_focus_locked(const std::string& label, std::vector<PendingEvent>& events) {
  // The losses are queued before the gain. With "a" focused and a move to "b", the events are "a"
  // false, then "b" true; moving to "b" again queues nothing. This keeps at most one record
  // focused.
  for (auto& [l, r] : records()) {
    if (l != label) drop_focus_locked(l, r, events);
  }
  if (!label.empty()) {
    // The label must have a record, since at() throws otherwise. The callers look it up or insert
    // it under the same lock first.
    auto& r = records().at(label);
    if (!r.s.focused) {
      r.s.focused = true;
      events.push_back({label, {WindowEventKind::Focused, true}});
    }
  }
}

// Fits a wanted size to the limits. The minimum is applied first and the maximum last, so the
// maximum wins if they conflict: a wanted width of 200 with a minimum of 400 and a maximum of 300
// becomes 400, then 300. The minimum comes from the current state, because set_min_size can change
// it, and the maximum from the definition.
Size clamp_size(const WindowSnapshot& s, Size want) {
  const auto& d = s.definition;
  if (s.min_size) {
    want.width = std::max(want.width, s.min_size->width);
    want.height = std::max(want.height, s.min_size->height);
  }
  if (d.max_width) want.width = std::min(want.width, *d.max_width);
  if (d.max_height) want.height = std::min(want.height, *d.max_height);
  return want;
}

// An 800x600 window in an area of 1440x900 at the origin lands at (320, 150). A window larger than
// the area gets a negative offset and overhangs both sides equally.
Point centred_on(const platform::Rect& area, Size size) {
  return Point{area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2};
}

// The main screen's usable area; a common laptop screen's when there is none.
platform::Rect main_screen_area(const platform::Screens* all) {
  auto s = all ? all->main_screen() : std::nullopt;
  return s ? s->visible_frame : platform::Rect{0, 0, 1440, 900};
}

// The usable area of the screen holding the point. A point on no screen, or no screen list at all,
// falls back to the main screen's area.
platform::Rect screen_area_for(const platform::Screens* all, Point p) {
  if (auto s = all ? all->screen_at(p.x, p.y) : std::nullopt) return s->visible_frame;
  return main_screen_area(all);
}

// Runs `op` on the record under the lock; the common shape of every operation.
template <typename F>
auto with_record(const std::string& label, const char* op_name, F&& op)
    -> decltype(op(std::declval<WindowRecord&>(), std::declval<std::vector<PendingEvent>&>())) {
  // An unknown label is reported first, then an injected failure, and only then does `op` run, so
  // a failed call leaves the window's state untouched. `op` runs with MUTEX held: it may use the
  // *_locked helpers, but not notify, deliver or another Window operation.
  std::vector<PendingEvent> events;
  using R = decltype(op(std::declval<WindowRecord&>(), events));
  R result = [&]() -> R {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label);
    if (it == records().end()) return not_found(label);
    if (take_failure(it->second, op_name)) return injected(label, op_name);
    return op(it->second, events);
  }();
  // The inner lambda has returned and released the lock by now. After an early error the list is
  // empty and nothing is posted.
  deliver(std::move(events));
  return result;
}

// with_record for an operation that changes the record: the observer hears of
// it once the lock is released.
template <typename F>
common::Status change_record(const std::string& label, const char* op_name, F&& op) {
  // A success counts as a change even if the value stayed the same, so the observer may hear
  // Changed for a call that altered nothing.
  common::Status st = with_record(label, op_name, std::forward<F>(op));
  if (st) notify(label, WindowChange::Changed);
  return st;
}

}  // namespace

// Builds the record outside the lock and publishes it in one step, so other threads see the window
// either complete or not at all. A label already in use is an error that leaves the existing
// window as it was.
common::Status create_window(const WindowDefinition& def) {
  WindowRecord r;
  r.s.definition = def;
  r.s.title = def.title;
  // If only one of the two minimums is given, the other becomes 0 and sets no limit. This has to
  // come before clamp_size, which reads min_size from the record.
  if (def.min_width || def.min_height) {
    r.s.min_size = Size{def.min_width.value_or(0), def.min_height.value_or(0)};
  }
  r.s.size = clamp_size(r.s, Size{def.width, def.height});
  // The shared pointer is copied under the lock and keeps the screen list alive while it is
  // queried, even if set_window_screens replaces it. The size is already clamped here, so the
  // centring uses the final one.
  if (def.center) {
    std::shared_ptr<const platform::Screens> all;
    {
      std::lock_guard<std::mutex> lock(MUTEX);
      all = screens();
    }
    r.s.position = centred_on(main_screen_area(all.get()), r.s.size);
  } else {
    r.s.position = Point{def.x.value_or(0), def.y.value_or(0)};
  }
  r.s.visible = def.visible;
  r.s.always_on_top = def.always_on_top;
  r.s.shadow = def.shadow;
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    if (records().count(def.label)) {
      return common::Error("window_exists", "a window labelled " + def.label + " already exists");
    }
    records()[def.label] = std::move(r);
    order().push_back(def.label);
    // Must follow the insertion, as move_focus_locked looks the label up. The window that had the
    // focus loses it in the same step.
    if (def.visible && def.focus && def.focusable) move_focus_locked(def.label, events);
  }
  // The observer hears Created before Shown, so it knows the window by the time it is told to show
  // it.
  notify(def.label, WindowChange::Created);
  if (def.visible) notify(def.label, WindowChange::Shown);
  deliver(std::move(events));
  return common::ok_status();
}

// The Window returned holds only a label. The window may be destroyed later, and operations on the
// handle then return window_not_found.
std::optional<Window> get_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(MUTEX);
  if (!records().count(label)) return std::nullopt;
  return Window(label);
}

std::vector<std::string> window_labels() {
  std::lock_guard<std::mutex> lock(MUTEX);
  return order();
}

// Tells the observer only when the window was hidden before. Neither focus nor the minimized state
// changes, so a caller who wants the window focused must call set_focus afterwards.
common::Status Window::show() const {
  bool changed = false;
  auto st = with_record(label_, "show", [&](WindowRecord& r, auto&) -> common::Status {
    changed = !r.s.visible;
    r.s.visible = true;
    return common::ok_status();
  });
  if (st && changed) notify(label_, WindowChange::Shown);
  return st;
}

// A hidden window cannot keep the focus, so it is dropped in the same locked step. No other window
// receives it.
common::Status Window::hide() const {
  bool changed = false;
  auto st = with_record(label_, "hide", [&](WindowRecord& r, auto& events) -> common::Status {
    changed = r.s.visible;
    r.s.visible = false;
    drop_focus_locked(label_, r, events);
    return common::ok_status();
  });
  if (st && changed) notify(label_, WindowChange::Hidden);
  return st;
}

// A refused focus still returns success; a caller who needs to know must ask is_focused.
common::Status Window::set_focus() const {
  return change_record(label_, "set_focus", [&](WindowRecord& r, auto& events) -> common::Status {
    // A window that cannot become key (the pill) never takes focus from the
    // application the user is typing into; hidden windows cannot take it either.
    if (!r.s.definition.focusable || r.s.panel || !r.s.visible || r.s.minimized) {
      return common::ok_status();
    }
    move_focus_locked(label_, events);
    return common::ok_status();
  });
}

// Restores the window without focusing it, although minimize took the focus away.
common::Status Window::unminimize() const {
  return change_record(label_, "unminimize", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.minimized = false;
    return common::ok_status();
  });
}

common::Status Window::minimize() const {
  return change_record(label_, "minimize", [&](WindowRecord& r, auto& events) -> common::Status {
    r.s.minimized = true;
    drop_focus_locked(label_, r, events);
    return common::ok_status();
  });
}

common::Status Window::center() const {
  return change_record(label_, "center", [&](WindowRecord& r, auto&) -> common::Status {
    // Centre on the screen the window is on (its middle point decides).
    Point mid{r.s.position.x + r.s.size.width / 2, r.s.position.y + r.s.size.height / 2};
    // Reads the screen list directly because the lock is already held. For example, a 400x300
    // window at (1500, 100) has its middle at (1700, 250); if the area found there is 1920x1080 at
    // (1440, 0), the window moves to (2200, 390).
    r.s.position = centred_on(screen_area_for(screens().get(), mid), r.s.size);  // under MUTEX
    return common::ok_status();
  });
}

// Only asks: the window still exists on return, and deliver later destroys it unless the hook
// prevents that. Unlike user_close, this ignores the closable flag.
common::Status Window::close() const {
  return with_record(label_, "close", [&](WindowRecord&, auto& events) -> common::Status {
    events.push_back({label_, {WindowEventKind::CloseRequested, false}});
    return common::ok_status();
  });
}

// Removes the window without asking the hook. It does not go through with_record, so an injected
// failure has no effect on it. Of two racing calls, one erases the record and the other gets
// window_not_found, so the destruction is announced once.
common::Status Window::destroy() const {
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label_);
    if (it == records().end()) return not_found(label_);
    records().erase(it);
    auto& o = order();
    o.erase(std::remove(o.begin(), o.end(), label_), o.end());
  }
  notify(label_, WindowChange::Destroyed);
  // The hook learns of the destruction after the window is gone.
  post_to_main([label = label_] {
    WindowEventHook h = current_hook();
    if (h) h(Window(label), WindowEvent{WindowEventKind::Destroyed, false}, nullptr);
  });
  return common::ok_status();
}

common::Status Window::set_position(Point p) const {
  return change_record(label_, "set_position", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.position = p;
    ++r.s.moves;
    return common::ok_status();
  });
}

common::Status Window::set_size(Size s) const {
  return change_record(label_, "set_size", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.size = clamp_size(r.s, s);
    return common::ok_status();
  });
}

// Raising the minimum grows the window at once: 300x200 with a new minimum of 400x100 becomes
// 400x200. Passing nothing lifts the limit and leaves the size as it is.
common::Status Window::set_min_size(std::optional<Size> s) const {
  return change_record(label_, "set_min_size", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.min_size = s;
    r.s.size = clamp_size(r.s, r.s.size);
    return common::ok_status();
  });
}

common::Status Window::set_title(const std::string& title) const {
  return change_record(label_, "set_title", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.title = title;
    return common::ok_status();
  });
}

common::Status Window::set_always_on_top(bool on) const {
  return change_record(label_, "set_always_on_top", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.always_on_top = on;
    return common::ok_status();
  });
}

common::Status Window::set_ignore_cursor_events(bool ignore) const {
  return change_record(label_, "set_ignore_cursor_events",
                     [&](WindowRecord& r, auto&) -> common::Status {
                       r.s.ignore_cursor_events = ignore;
                       return common::ok_status();
                     });
}

// From here on set_focus and user_focus refuse the window, so any focus it has is dropped now. No
// operation turns a panel back into an ordinary window.
common::Status Window::make_panel() const {
  return change_record(label_, "make_panel", [&](WindowRecord& r, auto& events) -> common::Status {
    r.s.panel = true;
    r.s.always_on_top = true;
    drop_focus_locked(label_, r, events);
    return common::ok_status();
  });
}

common::Status Window::make_panel(const PanelProperties& properties) const {
  // Two separate locked steps, so the observer hears Changed twice and the window may be destroyed
  // in between. An injected "make_panel" failure is used up by the first step, and the properties
  // are then not stored.
  auto st = make_panel();
  if (!st) return st;
  return change_record(label_, "make_panel", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.panel_properties = properties;
    return common::ok_status();
  });
}

// Changes only the level and keeps the other panel properties. The value is stored whether or not
// the window is a panel yet, but a later make_panel with properties overwrites it.
common::Status Window::set_level(int level) const {
  return change_record(label_, "set_level", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.panel_properties.level = level;
    return common::ok_status();
  });
}

common::Status Window::set_shadow(bool on) const {
  return change_record(label_, "set_shadow", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.shadow = on;
    return common::ok_status();
  });
}

// Values out of range are pulled to the nearest end rather than refused: 1.7 is stored as 1.0 and
// -0.2 as 0.0.
common::Status Window::set_alpha(double alpha) const {
  return change_record(label_, "set_alpha", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.alpha = std::clamp(alpha, 0.0, 1.0);
    return common::ok_status();
  });
}

// Bringing to the front leaves no lasting state in the record, so a counter records the request;
// whoever compares snapshots can see that another one was made. reload and start_dragging work the
// same way.
common::Status Window::order_front_regardless() const {
  return change_record(label_, "order_front_regardless", [&](WindowRecord& r, auto&) -> common::Status {
    ++r.s.ordered_front;
    return common::ok_status();
  });
}

common::Status Window::reload() const {
  return change_record(label_, "reload", [&](WindowRecord& r, auto&) -> common::Status {
    ++r.s.reloads;
    return common::ok_status();
  });
}

common::Status Window::start_dragging() const {
  return change_record(label_, "start_dragging", [&](WindowRecord& r, auto&) -> common::Status {
    ++r.s.drags;
    return common::ok_status();
  });
}

common::Status Window::set_input_region(std::optional<platform::Rect> region) const {
  return change_record(label_, "set_input_region", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.input_region = region;
    return common::ok_status();
  });
}

// Sets position and size under one lock and with one Changed, so the observer never sees the new
// position with the old size. The size is clamped but the position is not adjusted for it, so the
// top left corner stays where it was asked to be.
common::Status Window::set_frame(Point position, Size size, bool animate) const {
  return change_record(label_, "set_frame", [&](WindowRecord& r, auto&) -> common::Status {
    r.s.position = position;
    r.s.size = clamp_size(r.s, size);
    ++r.s.moves;
    r.s.last_move_animated = animate;
    return common::ok_status();
  });
}

// The queries also go through with_record, so they can fail by injection or for an unknown label,
// but they skip change_record and the observer hears nothing.
common::Result<Size> Window::outer_size() const {
  return with_record(label_, "outer_size", [&](WindowRecord& r, auto&) -> common::Result<Size> { return r.s.size; });
}

common::Result<bool> Window::is_visible() const {
  return with_record(label_, "is_visible",
                     [&](WindowRecord& r, auto&) -> common::Result<bool> { return r.s.visible; });
}

common::Result<bool> Window::is_minimized() const {
  return with_record(label_, "is_minimized",
                     [&](WindowRecord& r, auto&) -> common::Result<bool> { return r.s.minimized; });
}

common::Result<bool> Window::is_focused() const {
  return with_record(label_, "is_focused",
                     [&](WindowRecord& r, auto&) -> common::Result<bool> { return r.s.focused; });
}

// Returns a copy of the whole state taken under one lock, so its fields belong together, which
// separate queries cannot promise.
common::Result<WindowSnapshot> Window::snapshot() const {
  return with_record(label_, "snapshot",
                     [&](WindowRecord& r, auto&) -> common::Result<WindowSnapshot> { return r.s; });
}

// Events already posted but not yet run go to the new hook, since deliver reads it when the batch
// starts.
void set_window_event_hook(WindowEventHook h) {
  std::lock_guard<std::mutex> lock(MUTEX);
  hook() = std::move(h);
}

// Windows that already exist are not announced to a new observer. A notify running on another
// thread may still call the previous one from its copy.
void set_window_observer(WindowObserver o) {
  std::lock_guard<std::mutex> lock(MUTEX);
  observer() = std::move(o);
}

// Unknown labels are ignored, since the window may have gone before the report arrived. Changed is
// sent even if the record had no focus, but the focus event only if it had.
void user_blur(const std::string& label) {
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label);
    if (it == records().end()) return;
    drop_focus_locked(label, it->second, events);
  }
  notify(label, WindowChange::Changed);
  deliver(std::move(events));
}

void user_focus(const std::string& label) {
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label);
    if (it == records().end()) return;
    auto& s = it->second.s;
    // The same refusals as in set_focus, except that a minimized window is accepted: focusing it
    // restores it.
    if (!s.visible || !s.definition.focusable || s.panel) return;
    s.minimized = false;
    move_focus_locked(label, events);
  }
  notify(label, WindowChange::Changed);
  deliver(std::move(events));
}

void user_close(const std::string& label) {
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label);
    if (it == records().end() || !it->second.s.definition.closable) return;
    events.push_back({label, {WindowEventKind::CloseRequested, false}});
  }
  deliver(std::move(events));
}

// The user's resize obeys the resizable flag, which set_size and set_frame do not look at. The
// size stored may differ from the one passed in, because the limits still apply.
common::Status user_resize(const std::string& label, Size s) {
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label);
    if (it == records().end()) return not_found(label);
    auto& snap = it->second.s;
    if (!snap.definition.resizable) {
      return common::Error("not_resizable", "window " + label + " cannot be resized by the user");
    }
    snap.size = clamp_size(snap, s);
  }
  notify(label, WindowChange::Changed);
  return common::ok_status();
}

// Records where the window actually ended up, so the size is taken unclamped and the moves
// counter, which counts the program's own moves, stays as it is.
void user_moved(const std::string& label, Point position, Size size) {
  std::vector<PendingEvent> events;
  {
    std::lock_guard<std::mutex> lock(MUTEX);
    auto it = records().find(label);
    if (it == records().end()) return;
    auto& snap = it->second.s;
    // A report of the frame already recorded ends here, without Changed or a Moved event, so a
    // placement that merely comes back as a report is not announced again.
    if (snap.position == position && snap.size == size) return;
    snap.position = position;
    snap.size = size;
    WindowEvent moved{WindowEventKind::Moved};
    moved.frame = platform::Rect{position.x, position.y, size.width, size.height};
    events.push_back({label, moved});
  }
  notify(label, WindowChange::Changed);
  deliver(std::move(events));
}

// The operation must be spelled as the name passed to with_record, such as "set_focus". Names are
// held in a set, so injecting the same one twice before it is used still fails only one call. An
// unknown label is ignored.
void inject_window_failure(const std::string& label, const std::string& operation) {
  std::lock_guard<std::mutex> lock(MUTEX);
  auto it = records().find(label);
  if (it != records().end()) it->second.failures.insert(operation);
}

// The top-level values are the window's current state; those under "flags" come from the
// definition and do not follow later calls.
nlohmann::json window_snapshot_json(const WindowSnapshot& s) {
  const auto& d = s.definition;
  auto style = [](TitleBarStyle t) {
    switch (t) {
      case TitleBarStyle::Visible: return "visible";
      case TitleBarStyle::Transparent: return "transparent";
      case TitleBarStyle::Overlay: return "overlay";
    }
    // Reached only for a value outside the enumeration; the switch has no default, so compilers
    // can warn when a new style is left out.
    return "visible";
  };
  nlohmann::json j = {
      {"label", d.label},
      {"title", s.title},
      {"x", s.position.x},
      {"y", s.position.y},
      {"width", s.size.width},
      {"height", s.size.height},
      {"visible", s.visible},
      {"minimized", s.minimized},
      {"focused", s.focused},
      {"alwaysOnTop", s.always_on_top},
      {"ignoreCursorEvents", s.ignore_cursor_events},
      {"panel", s.panel},
      {"panelProperties",
       {{"level", s.panel_properties.level},
        {"collectionBehaviour", s.panel_properties.collection_behaviour},
        {"styleMask", s.panel_properties.style_mask},
        {"floating", s.panel_properties.floating},
        {"canBecomeKey", s.panel_properties.can_become_key},
        {"hidesOnDeactivate", s.panel_properties.hides_on_deactivate}}},
      {"alpha", s.alpha},
      {"reloads", s.reloads},
      {"drags", s.drags},
      {"flags",
       {{"focusable", d.focusable},
        {"decorations", d.decorations},
        {"transparent", d.transparent},
        {"resizable", d.resizable},
        {"skipTaskbar", d.skip_taskbar},
        {"shadow", d.shadow},
        {"hiddenTitle", d.hidden_title},
        {"titleBarStyle", style(d.title_bar_style)},
        {"acceptFirstMouse", d.accept_first_mouse},
        {"dragDropEnabled", d.drag_drop_enabled},
        {"theme", d.theme ? (*d.theme == Theme::Dark ? "dark" : "light") : nullptr}}},
  };
  // The key is present even without a minimum, as null, so readers need not tell a missing key
  // from an unset one.
  j["minSize"] = s.min_size ? nlohmann::json{{"width", s.min_size->width}, {"height", s.min_size->height}}
                            : nlohmann::json(nullptr);
  return j;
}

// Used by the next centring; windows already placed stay where they are. The list is queried under
// MUTEX in center, so its lookups must not call back into window operations.
void set_window_screens(std::shared_ptr<const platform::Screens> screens_in_use) {
  std::lock_guard<std::mutex> lock(MUTEX);
  screens() = std::move(screens_in_use);
}

// Clears the state silently, with no Destroyed for the observer or the hook. Batches still queued
// find no hook, and their close requests are skipped because the records are gone.
void reset_windows_for_tests() {
  std::lock_guard<std::mutex> lock(MUTEX);
  records().clear();
  order().clear();
  hook() = nullptr;
  observer() = nullptr;
  screens() = nullptr;
}

}  // namespace host
