/*
 * Turns events from the desktop's modifier tap into pressed and released events for the bound
 * roles. Each tap event goes through handle_event, which updates the held set, compares it with a
 * copy of the bindings and emits the roles whose match flipped. Binding and unbinding decide
 * whether a tap thread runs, and generation_ tells a thread whether it still speaks for the
 * current tap. Bindings, pressed state, held keys and the tap's lifecycle each have their own
 * mutex, so tap events and outside calls can overlap.
 */
#include "dictation/modifier_watcher.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "host/dev_log.h"
#include "host/app.h"
#include "platform/modifier_tap.h"

namespace dictation::hotkey {
namespace {

using namespace std::chrono_literals;

// How soon the health check may try again, and how long it waits for a
// restarted tap to settle.
constexpr auto RETRY_INTERVAL = 5s;
constexpr auto SETTLE_WAIT = 300ms;

// Also the upper bound of the side loop in HeldModifiers::apply, so it has to stay the highest
// side index.
constexpr int NO_SIDE = 2;

int side_index(std::optional<ModifierSide> side) {
  if (!side) return NO_SIDE;
  return *side == ModifierSide::Left ? 0 : 1;
}

// Both keys of a pair share one flag, which tells that some Option is down but not which; apply
// takes the side from the key code.
uint64_t flag_of(ModifierKind kind) {
  switch (kind) {
    case ModifierKind::Command: return platform::FLAG_COMMAND;
    case ModifierKind::Option: return platform::FLAG_OPTION;
    case ModifierKind::Shift: return platform::FLAG_SHIFT;
    case ModifierKind::Control: return platform::FLAG_CONTROL;
    case ModifierKind::Fn: return platform::FLAG_FN;
    case ModifierKind::CapsLock: return platform::FLAG_CAPS_LOCK;
  }
  return 0;
}

bool is_pair(ModifierKind kind) { return kind != ModifierKind::Fn && kind != ModifierKind::CapsLock; }

constexpr ModifierKind ALL_KINDS[] = {ModifierKind::Command, ModifierKind::Option, ModifierKind::Shift,
                                      ModifierKind::Control, ModifierKind::Fn,     ModifierKind::CapsLock};

std::string_view event_prefix(HotkeyKind role) {
  switch (role) {
    case HotkeyKind::Dictation: return "";
    case HotkeyKind::Command: return "command-";
    case HotkeyKind::Translate: return "translate-";
  }
  return "";
}

}  // namespace

std::optional<ModifierRequirement> modifier_of_key_code(uint16_t key_code) {
  using K = ModifierKind;
  using S = ModifierSide;
  switch (key_code) {
    case platform::KEY_RIGHT_COMMAND: return ModifierRequirement{K::Command, S::Right};
    case platform::KEY_LEFT_COMMAND: return ModifierRequirement{K::Command, S::Left};
    case platform::KEY_LEFT_SHIFT: return ModifierRequirement{K::Shift, S::Left};
    case platform::KEY_CAPS_LOCK: return ModifierRequirement{K::CapsLock, std::nullopt};
    case platform::KEY_LEFT_OPTION: return ModifierRequirement{K::Option, S::Left};
    case platform::KEY_LEFT_CONTROL: return ModifierRequirement{K::Control, S::Left};
    case platform::KEY_RIGHT_SHIFT: return ModifierRequirement{K::Shift, S::Right};
    case platform::KEY_RIGHT_OPTION: return ModifierRequirement{K::Option, S::Right};
    case platform::KEY_RIGHT_CONTROL: return ModifierRequirement{K::Control, S::Right};
    case platform::KEY_FN: return ModifierRequirement{K::Fn, std::nullopt};
    default: return std::nullopt;
  }
}

// Works out each side from a flag that speaks only for the pair. Example: left Option down stores
// side 0; right down adds side 1; left up, with the flag still set, finds its own entry and drops
// it, leaving side 1; right up clears the flag and erases both.
bool HeldModifiers::apply(uint16_t key_code, uint64_t flags) {
  const auto key = modifier_of_key_code(key_code);
  if (!key) return false;
  const bool kind_down = (flags & flag_of(key->kind)) != 0;
  if (is_pair(key->kind)) {
    const Entry own{key->kind, side_index(key->side)};
    const Entry other{key->kind, 1 - side_index(key->side)};
    if (!kind_down) {
      // The last key of the pair went up.
      held_.erase(own);
      held_.erase(other);
    } else if (held_.count(own) == 0) {
      held_.insert(own);  // this key went down
    } else {
      // This key went up while the kind is still down: the other key of the
      // pair is the one held (also when its own press was never seen).
      held_.erase(own);
      held_.insert(other);
    }
  } else {
    // Fn and Caps Lock: the flag is the state.
    const Entry own{key->kind, NO_SIDE};
    if (kind_down) {
      held_.insert(own);
    } else {
      held_.erase(own);
    }
  }
  // Every kind whose bit is clear has no key down, whatever was missed.
  for (ModifierKind kind : ALL_KINDS) {
    // This pass also reaches kinds the event's key does not name: a missed Shift release is
    // corrected by the next Option event whose Shift bit is clear.
    if ((flags & flag_of(kind)) != 0) continue;
    for (int side = 0; side <= NO_SIDE; ++side) held_.erase({kind, side});
  }
  return true;
}

bool HeldModifiers::matches(const ParsedHotkey& hotkey) const {
  for (const auto& need : hotkey.modifiers) {
    // Fn and Caps Lock have no side either, but are stored under NO_SIDE and so take the exact
    // lookup below. With only right Option held, "Option+Space" matches and "OptionLeft+Space"
    // does not.
    if (!need.side && is_pair(need.kind)) {
      if (held_.count({need.kind, 0}) == 0 && held_.count({need.kind, 1}) == 0) return false;
    } else if (held_.count({need.kind, side_index(need.side)}) == 0) {
      return false;
    }
  }
  return true;
}

std::vector<ModifierRequirement> HeldModifiers::entries() const {
  std::vector<ModifierRequirement> out;
  for (const auto& [kind, side] : held_) {
    std::optional<ModifierSide> s;
    if (side != NO_SIDE) s = side == 0 ? ModifierSide::Left : ModifierSide::Right;
    out.push_back({kind, s});
  }
  return out;
}

std::string pressed_event(HotkeyKind role) { return std::string(event_prefix(role)) + "modifier-hotkey-pressed"; }
std::string released_event(HotkeyKind role) { return std::string(event_prefix(role)) + "modifier-hotkey-released"; }

ModifierWatcher::~ModifierWatcher() { shutdown(); }

void ModifierWatcher::set_role_hotkey(host::App& app, HotkeyKind role, std::optional<ParsedHotkey> hotkey) {
  {
    // Both locks are held together so that a binding and its pressed state change as one.
    std::lock_guard<std::mutex> targets(targets_mu_);
    std::lock_guard<std::mutex> down(down_mu_);
    if (!hotkey) {
      targets_.erase(role);
      down_.erase(role);
      host::trace(host::TraceLevel::Debug, "Hotkey", "Cleared " + std::string(to_string(role)) + " role binding");
    } else {
      host::trace(host::TraceLevel::Debug, "Hotkey", "Binding " + std::string(to_string(role)) + " role to " + render(*hotkey));
      targets_[role] = std::move(*hotkey);
      down_[role] = false;
    }
  }
  bool bound = false;
  {
    std::lock_guard<std::mutex> targets(targets_mu_);
    bound = !targets_.empty();
  }
  std::unique_lock<std::mutex> lock(tap_mu_);
  if (bound && !running_) {
    start_tap(app);
  } else if (!bound && running_) {
    stop_tap_locked(lock);
  }
}

void ModifierWatcher::stop_hotkey_tap() {
  bool bound = false;
  {
    std::lock_guard<std::mutex> targets(targets_mu_);
    targets_.erase(HotkeyKind::Dictation);
    bound = !targets_.empty();
  }
  {
    std::lock_guard<std::mutex> down(down_mu_);
    down_.erase(HotkeyKind::Dictation);
  }
  if (bound) return;
  std::unique_lock<std::mutex> lock(tap_mu_);
  stop_tap_locked(lock);
}

bool ModifierWatcher::modifier_tap_healthy(host::App& app) {
  {
    std::lock_guard<std::mutex> targets(targets_mu_);
    if (targets_.empty()) return true;
  }
  std::unique_lock<std::mutex> lock(tap_mu_);
  if (running_) return true;
  if (shut_down_) return false;
  const auto now = app.desktop().clock().steady_now();
  if (last_retry_ && now - *last_retry_ < RETRY_INTERVAL) return false;
  // Stamped before the outcome is known, so a failed start uses up the interval too: after a try
  // at 10 s, calls before 15 s return false while the tap is down.
  last_retry_ = now;
  start_tap(app);
  // Read after start_tap, which advances generation_. The wait below gives up tap_mu_, which lets
  // the tap thread report its start; a stop or a newer start meanwhile changes the generation, and
  // the answer is then false.
  const uint64_t generation = generation_;
  // The start settles when the tap is created (or refused) on its thread.
  tap_cv_.wait_for(lock, SETTLE_WAIT, [&] { return generation_ != generation || settled_; });
  return running_ && generation_ == generation;
}

void ModifierWatcher::reset_transient_state_after_wake() { clear_transient(); }

bool ModifierWatcher::current_modifiers_match(const ParsedHotkey& hotkey) const {
  std::lock_guard<std::mutex> lock(held_mu_);
  return held_.matches(hotkey);
}

void ModifierWatcher::handle_event(host::App& app, uint16_t key_code, uint64_t flags) {
  {
    std::lock_guard<std::mutex> lock(held_mu_);
    if (!held_.apply(key_code, flags)) return;
  }
  std::map<HotkeyKind, ParsedHotkey> targets;
  {
    std::lock_guard<std::mutex> lock(targets_mu_);
    // Copied so that targets_mu_ is free again before down_mu_ is taken; a binding changed after
    // this point counts from the next event.
    targets = targets_;
  }
  struct Change {
    HotkeyKind role;
    bool pressed;
    std::string rendering;
  };
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> down(down_mu_);
    for (const auto& [role, hotkey] : targets) {
      bool& is_down = down_[role];
      // A hybrid binding only answers the side check of its shortcut.
      if (!hotkey.modifier_only()) continue;
      bool matched = false;
      {
        std::lock_guard<std::mutex> held(held_mu_);
        matched = held_.matches(hotkey);
      }
      // Only a flip is reported. With "OptionRight" bound, right Option down gives pressed; adding
      // Shift still matches, so nothing more is sent until right Option goes up.
      if (matched == is_down) continue;
      is_down = matched;
      changes.push_back({role, matched, render(hotkey)});
    }
  }
  // After the lock: the listeners start and end sessions and may use the watcher.
  for (const auto& change : changes) {
    app.emit(change.pressed ? pressed_event(change.role) : released_event(change.role), nullptr);
    common::log_out("Hotkey", std::string(to_string(change.role)) + " modifier combo " +
                                  (change.pressed ? "pressed: " : "released: ") + change.rendering);
  }
}

void ModifierWatcher::shutdown() {
  std::vector<TapThread> threads;
  {
    std::unique_lock<std::mutex> lock(tap_mu_);
    shut_down_ = true;
    stop_tap_locked(lock);
    threads.swap(threads_);
  }
  // Joined without tap_mu_, because an ending tap thread takes that mutex in tap_thread and
  // joining under it would deadlock. A thread cannot join itself, so shutdown must not run on a
  // tap thread.
  for (auto& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

bool ModifierWatcher::tap_running() const {
  std::lock_guard<std::mutex> lock(tap_mu_);
  return running_;
}

std::map<HotkeyKind, ParsedHotkey> ModifierWatcher::bindings() const {
  std::lock_guard<std::mutex> lock(targets_mu_);
  return targets_;
}

std::vector<ModifierRequirement> ModifierWatcher::held() const {
  std::lock_guard<std::mutex> lock(held_mu_);
  return held_.entries();
}

void ModifierWatcher::start_tap(host::App& app) {
  if (shut_down_) return;
  const uint64_t generation = ++generation_;
  // Set before the thread exists, so a second binding that arrives while the tap is still being
  // created does not start another.
  running_ = true;
  settled_ = false;
  {
    std::lock_guard<std::mutex> held(held_mu_);
    held_.clear();
  }
  host::trace(host::TraceLevel::Debug, "Hotkey", "Starting the modifier-key watcher");
  // Only threads that have set done are joined. They are past their last use of tap_mu_, so
  // joining while it is held cannot deadlock, and a listener that rebinds from a running tap
  // thread does not join itself.
  std::erase_if(threads_, [](TapThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  host::App* target = &app;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, target, generation, done] {
    tap_thread(*target, generation);
    done->store(true);
  });
  threads_.push_back({std::move(thread), std::move(done)});
}

// Call with tap_mu_ held; the parameter is there to show it. The thread is not joined here: a
// later start_tap or shutdown does that.
void ModifierWatcher::stop_tap_locked(std::unique_lock<std::mutex>&) {
  if (running_) {
    host::trace(host::TraceLevel::Debug, "Hotkey", "Stopping the modifier-key watcher...");
    // The thread of this generation ends by itself; a thread that has not
    // created its tap yet finds its generation gone and ends at once.
    ++generation_;
    running_ = false;
    settled_ = true;
    if (auto session = std::move(session_)) session->stop();
    tap_cv_.notify_all();
  }
  clear_transient();
}

void ModifierWatcher::tap_thread(host::App& app, uint64_t generation) {
  auto created = app.desktop().modifier_tap().create(
      [this, &app](uint16_t key_code, uint64_t flags) { handle_event(app, key_code, flags); });
  std::shared_ptr<platform::ModifierTapSession> session;
  {
    std::lock_guard<std::mutex> lock(tap_mu_);
    // The tap was created without tap_mu_, so a stop or a newer start may have come in between.
    // Only the thread of the current generation may write running_, settled_ and session_.
    const bool current = generation_ == generation;
    if (!created) {
      if (current) {
        running_ = false;
        settled_ = true;
        tap_cv_.notify_all();
      }
    } else if (current) {
      // The local pointer keeps the session alive through run(), since stop_tap_locked moves
      // session_ out and drops it.
      session = *created;
      session_ = session;
      settled_ = true;
      tap_cv_.notify_all();
    } else {
      (*created)->stop();  // stopped before it was up
      return;
    }
  }
  if (!created) {
    common::log_err("Hotkey", "Could not watch the modifier keys (" + created.error().message +
                                  "): single-key and side-specific hotkeys do not work");
    return;
  }
  if (!session) return;
  host::trace(host::TraceLevel::Debug, "Hotkey", "The modifier-key watcher runs on a thread of its own.");
  session->run();
  host::trace(host::TraceLevel::Debug, "Hotkey", "The modifier-key watcher stopped.");
  std::lock_guard<std::mutex> lock(tap_mu_);
  // If run() returned without a stop, the generation still matches, and clearing running_ lets
  // modifier_tap_healthy start a new tap. After a stop the number has moved on and the fields are
  // left alone.
  if (generation_ == generation) {
    running_ = false;
    session_.reset();
  }
}

// Takes role state before the held set, the same nesting as in handle_event. A pressed role drops
// to false without a released event, so its next match counts as a new press.
void ModifierWatcher::clear_transient() {
  {
    std::lock_guard<std::mutex> down(down_mu_);
    {
      std::lock_guard<std::mutex> held(held_mu_);
      held_.clear();
    }
    for (auto& [role, is_down] : down_) is_down = false;
  }
}

}  // namespace dictation::hotkey
