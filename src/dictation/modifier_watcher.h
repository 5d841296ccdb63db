// The modifier-only watcher shared by the three hotkey roles: which modifier
// keys are held (from the desktop's modifier tap), which roles are bound to a
// modifier-only or side-specific hotkey, and the pressed/released events of
// the modifier-only ones.
//
//   auto& watcher = dictation::state(app).hotkeys.watcher;
//   watcher.set_role_hotkey(app, HotkeyKind::Dictation, *hotkey::parse_hotkey("OptionRight"));
//   // right Option goes down -> "modifier-hotkey-pressed"; up -> "modifier-hotkey-released"
//   watcher.current_modifiers_match(*hotkey::parse_hotkey("OptionLeft+Space"));   // the hybrid side check
//   watcher.set_role_hotkey(app, HotkeyKind::Dictation, std::nullopt);            // last binding: the tap stops
//
// A tap (a thread of its own running the desktop's modifier tap) runs exactly
// while at least one role is bound: the first binding starts it, the last
// unbinding stops it. Every start belongs to a generation; a stop ends the
// current generation at once, so a binding made while an old tap thread is
// still ending starts a new tap, and a thread of an older generation never
// touches the state of a newer one.
//
// The held set follows each event's key and re-synchronises from its flags: a
// kind whose flag bit is clear has no key held, whatever events were missed.
// Pressed and released events are emitted (to the core's listeners and every
// window, null payload) after the role state's lock is released, so their
// listeners may use the watcher. Any thread; lock order: bindings, then role
// state, then held set, never two of the first three at once during an event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictation/hotkey_parse.h"

namespace host {
class App;
}
namespace platform {
class ModifierTapSession;
}

namespace dictation::hotkey {

// The modifier key of a key code (54-63), nothing for any other code.
std::optional<ModifierRequirement> modifier_of_key_code(uint16_t key_code);

// The held modifier keys, as events report them. Not thread-safe (the watcher
// guards it). A pair kind (Command, Option, Shift, Control) holds its keys by
// side; Fn and Caps Lock without one (Caps Lock: caps lock is on).
class HeldModifiers {
 public:
  // Applies one flags-changed event; false (and no change) for a key code that
  // is no modifier key.
  bool apply(uint16_t key_code, uint64_t flags);
  // Every requirement held: a side-free Command/Option/Shift/Control by
  // either key of the pair, any other by exactly that entry. Keys held
  // besides do not matter; the hotkey's key plays no part; no requirements
  // match.
  bool matches(const ParsedHotkey& hotkey) const;
  void clear() { held_.clear(); }
  bool empty() const { return held_.empty(); }
  std::vector<ModifierRequirement> entries() const;

 private:
  using Entry = std::pair<ModifierKind, int>;  // side: 0 left, 1 right, 2 none
  std::set<Entry> held_;
};

// The role's pressed and released event names.
std::string pressed_event(HotkeyKind role);
std::string released_event(HotkeyKind role);

class ModifierWatcher {
 public:
  ModifierWatcher() = default;
  ModifierWatcher(const ModifierWatcher&) = delete;
  ModifierWatcher& operator=(const ModifierWatcher&) = delete;
  // Stops the tap and waits for every tap thread.
  ~ModifierWatcher();

  // Binds the role (replacing its binding; its pressed state starts false) or
  // unbinds it; then starts the tap when bindings exist and none runs, or
  // stops it when no binding is left. Logs "[Hotkey] Binding <role> role to
  // <rendering>" or "[Hotkey] Cleared <role> role binding".
  void set_role_hotkey(host::App& app, HotkeyKind role, std::optional<ParsedHotkey> hotkey);
  // Unbinds the dictation role without a log line; stops the tap when no
  // binding is left.
  void stop_hotkey_tap();
  // Whether the tap is up when some role needs it. When it is needed and down
  // and the last restart was at least 5 s ago (by the desktop's clock), starts
  // it and answers whether it runs once it has settled (at most 300 ms).
  bool modifier_tap_healthy(host::App& app);
  // Forgets the held keys and every pressed state; no events. The bindings
  // and the tap stay. After a wake.
  void reset_transient_state_after_wake();
  // The hybrid side check against the keys held now.
  bool current_modifiers_match(const ParsedHotkey& hotkey) const;

  // One event from the tap: updates the held set, re-evaluates every
  // modifier-only binding and emits the changes. The tap thread calls it;
  // tests and benches may call it directly.
  void handle_event(host::App& app, uint16_t key_code, uint64_t flags);

  // Stops the tap for good (the application's exit): later bindings no longer
  // start one. Waits for the tap threads.
  void shutdown();

  // ---- diagnostics and tests ----
  // A tap of the current generation has been started and has not ended.
  bool tap_running() const;
  std::map<HotkeyKind, ParsedHotkey> bindings() const;
  std::vector<ModifierRequirement> held() const;

 private:
  void start_tap(host::App& app);  // under tap_mu_
  void stop_tap_locked(std::unique_lock<std::mutex>& lock);
  void tap_thread(host::App& app, uint64_t generation);
  void clear_transient();

  mutable std::mutex targets_mu_;
  std::map<HotkeyKind, ParsedHotkey> targets_;
  mutable std::mutex down_mu_;
  std::map<HotkeyKind, bool> down_;
  mutable std::mutex held_mu_;
  HeldModifiers held_;

  // The tap's lifecycle.
  mutable std::mutex tap_mu_;
  std::condition_variable tap_cv_;  // a start settled (running or failed)
  uint64_t generation_ = 0;
  bool running_ = false;            // the current generation's tap is up or starting
  bool settled_ = true;             // the current generation's start has run or failed
  bool shut_down_ = false;
  std::shared_ptr<platform::ModifierTapSession> session_;
  std::optional<std::chrono::steady_clock::time_point> last_retry_;
  struct TapThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<TapThread> threads_;  // ended ones are joined at the next start, the rest at shutdown
};

}  // namespace dictation::hotkey
