/*
 * Decides which key combination starts each of the dictation, command and translate roles, and
 * turns key events into session starts and stops. Configuring a role parses the text, refuses one
 * that another role's stored mode already holds, binds it in the modifier watcher, the shortcut
 * facility or both, then stores the mode in the role's slot and records the outcome for the status
 * list. handle_global_shortcut() matches facility events against the stored modes, while
 * handle_hotkey_command() reaches the same session calls from a role and action given by name.
 * Each slot has its own mutex, released before the facility is called or a session runs.
 */
#include "dictation/hotkey.h"

#include <deque>
#include <mutex>

#include "common/log.h"
#include "dictation/codes.h"
#include "dictation/dictation_state.h"
#include "dictation/hotkey_conflicts.h"
#include "dictation/session.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/extensions.h"
#include "host/main_loop.h"

namespace dictation {


namespace {

using hotkey::ParsedHotkey;

using Mode = HotkeyMode;

constexpr const char* UNPARSED = "not a key combination this desktop can register";

// The dictation slot holds this from construction on, so the collision check of the other roles
// sees Option+Space as taken even before the first configure_hotkey(). Building it registers
// nothing.
Mode default_dictation_mode() {
  return Mode{Mode::Kind::Standard, std::string(DEFAULT_DICTATION_HOTKEY), std::nullopt,
              platform::Shortcut{platform::SHORTCUT_OPTION, "Space"}, false};
}

// Bounds the attempt log: once it holds 200 entries, note() drops the oldest before adding the
// next.
constexpr size_t MAX_ATTEMPTS = 200;

// The slot of a non-dictation role and its mutex.
struct RoleSlot {
  // Both references point into the HotkeySlots the slot was made from, so it must not outlive that
  // object; `mode` is touched only with this mutex held.
  std::mutex& mutex;
  std::optional<Mode>& mode;
  std::string_view key;  // the settings key, also the role's name in log lines
};

}  // namespace

struct HotkeySlotAccess {
  // This and dictation() hand out bare references without locking: the caller holds the mutex for
  // as long as it uses the mode.
  static std::mutex& dictation_mutex(HotkeySlots& s) { return s.dictation_mu_; }
  static Mode& dictation(HotkeySlots& s) { return s.dictation_; }
  // Meant for Command and Translate only: any other role falls through to the command slot, so
  // dictation goes through dictation() instead.
  static RoleSlot slot_of(HotkeySlots& s, HotkeyKind role) {
    if (role == HotkeyKind::Translate) return {s.translate_mu_, s.translate_, "translateHotkey"};
    return {s.command_mu_, s.command_, "commandHotkey"};
  }
  // Whether the role's last attempt was this text, and failed.
  static bool failed_just_now(HotkeySlots& s, HotkeyKind role, const std::string& text) {
    std::lock_guard<std::mutex> lock(s.attempts_mu_);
    // Searched from the newest entry, so the role's latest attempt alone decides and an older
    // failure with the same text does not count.
    for (auto it = s.attempts_.rbegin(); it != s.attempts_.rend(); ++it) {
      if (it->role == role) return it->text == text && !it->installed;
    }
    return false;
  }
  // Records the attempt and what it makes of the role's status; `reason` is
  // why a failed one failed.
  static bool note(HotkeySlots& s, HotkeyKind role, const std::string& text, std::string_view source,
                   bool installed, std::optional<std::string> reason = std::nullopt) {
    std::lock_guard<std::mutex> lock(s.attempts_mu_);
    if (s.attempts_.size() >= MAX_ATTEMPTS) s.attempts_.pop_front();
    s.attempts_.push_back({role, text, std::string(source), installed});
    HotkeyStatus& status = s.statuses_[static_cast<size_t>(role)];
    if (source.ends_with("Fallback")) {
      // The asked-for hotkey stays the one the pages name; the default only
      // stands in for it.
      if (status.active) return installed;
      // Example: the asked-for hotkey A fails, which leaves hotkey A, active false and a reason.
      // When the fallback B then installs, in_effect becomes B while the other fields still
      // describe A.
      status.in_effect = installed ? std::optional(text) : std::nullopt;
    } else {
      // An attempt at the asked-for hotkey replaces the whole entry, so a success also clears an
      // old reason and whatever a fallback had put in effect.
      status = {role, text, installed, installed ? std::nullopt : std::move(reason),
                installed ? std::optional(text) : std::nullopt};
    }
    return installed;
  }
};

// note() finds a role's status by the role's enum value, so the order of this list has to follow
// the order of the enum.
HotkeySlots::HotkeySlots()
    : dictation_(default_dictation_mode()),
      statuses_{{HotkeyKind::Dictation, std::string(DEFAULT_DICTATION_HOTKEY)},
                {HotkeyKind::Command, std::string(DEFAULT_COMMAND_HOTKEY)},
                {HotkeyKind::Translate, std::string(DEFAULT_TRANSLATE_HOTKEY)}} {}

std::vector<HotkeyStatus> HotkeySlots::statuses() const {
  std::lock_guard<std::mutex> lock(attempts_mu_);
  return statuses_;
}

// Covers presses that came through handle_hotkey_command(); handle_global_shortcut() neither reads
// nor sets this flag.
bool HotkeySlots::command_held(HotkeyKind role) const {
  std::lock_guard<std::mutex> lock(held_mu_);
  return held_[static_cast<size_t>(role)];
}

void HotkeySlots::set_command_held(HotkeyKind role, bool held) {
  std::lock_guard<std::mutex> lock(held_mu_);
  held_[static_cast<size_t>(role)] = held;
}

// Every object has the same eight keys; a missing reason, inEffect or trigger is written as null
// rather than left out.
nlohmann::ordered_json hotkey_status_json(const std::vector<HotkeyStatus>& statuses) {
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const HotkeyStatus& s : statuses) {
    const std::string_view role = s.role == HotkeyKind::Dictation ? "dictation"
                                  : s.role == HotkeyKind::Command ? "command"
                                                                  : "translate";
    out.push_back({{"role", role},
                   {"hotkey", s.hotkey},
                   {"active", s.active},
                   {"reason", text_or_null(s.reason)},
                   {"inEffect", text_or_null(s.in_effect)},
                   {"way", platform::to_string(s.way.route)},
                   {"desktop", s.way.desktop},
                   {"trigger", text_or_null(s.trigger)}});
  }
  return out;
}

void announce_hotkey_status(host::App& app) {
  app.emit("hotkey-status-changed", hotkey_status_json(hotkey_statuses(app)));
}

// Completes a copy of the stored statuses with what the desktop says at the time of the call: the
// way for each role, and the trigger only where the route is the portal and some hotkey is in
// effect. The stored entries stay unchanged.
std::vector<HotkeyStatus> hotkey_statuses(host::App& app) {
  auto statuses = state(app).hotkeys.statuses();
  const auto& shortcuts = app.desktop().global_shortcuts();
  const platform::ShortcutWay way = shortcuts.way();
  for (auto& status : statuses) {
    status.way = way;
    if (way.route != platform::ShortcutRoute::Portal || !status.in_effect) continue;
    auto parsed = hotkey::parse_hotkey(*status.in_effect);
    auto generic = parsed ? hotkey::generic_shortcut_text(*parsed) : std::nullopt;
    // Nothing reads this error; it only makes the result a failure when there is no generic text,
    // so that no trigger is looked up.
    auto shortcut = generic ? shortcuts.parse(*generic) : common::Result<platform::Shortcut>(common::Error("", ""));
    if (shortcut) status.trigger = shortcuts.assigned_trigger(*shortcut);
  }
  return statuses;
}

// True means the request was understood and queued, not that a session started; an unknown role or
// action gives false and queues nothing. The held flag and the recording state are read inside the
// posted task, so of two quick toggles the second is judged by what the first has done.
bool handle_hotkey_command(host::App& app, std::string_view role_name, std::string_view action) {
  HotkeyKind role;
  if (role_name == "dictation") {
    role = HotkeyKind::Dictation;
  } else if (role_name == "command") {
    role = HotkeyKind::Command;
  } else if (role_name == "translate") {
    role = HotkeyKind::Translate;
  } else {
    return false;
  }
  if (action != "press" && action != "release" && action != "toggle") return false;
  host::App* target = &app;
  // The action is copied into a string because the text behind the view may be gone when the task
  // runs. The app is captured by pointer and has to outlive the task.
  host::post_to_main([target, role, action = std::string(action)] {
    HotkeySlots& slots = state(*target).hotkeys;
    const bool recording = is_recording_active(*target);
    const bool held = slots.command_held(role);
    // A toggle releases only when the role is both held and recording. The first toggle finds held
    // false and presses; the second finds both true and releases. If the session ended by other
    // means in between, held is still true but recording is false, so the toggle presses again.
    const bool press = action == "press" || (action == "toggle" && !(held && recording));
    if (press) {
      // A held binding the desktop repeats presses again: one session.
      if (held && recording) return;
      slots.set_command_held(role, true);
      handle_hotkey_pressed(*target, role);
    } else {
      // Without an earlier press on this path there is nothing to release; passing it on would
      // call handle_hotkey_released() on a session that a keyboard shortcut may have started.
      if (!held) return;
      slots.set_command_held(role, false);
      handle_hotkey_released(*target);
    }
  });
  return true;
}

std::vector<HotkeyAttempt> HotkeySlots::attempts() const {
  std::lock_guard<std::mutex> lock(attempts_mu_);
  return {attempts_.begin(), attempts_.end()};
}

// Gives the stored text, which is no proof of a registration: dictation has one from the start and
// keeps it when a configure fails, while another role with an empty slot gives nullopt.
std::optional<std::string> HotkeySlots::active(HotkeyKind role) const {
  if (role == HotkeyKind::Dictation) {
    std::lock_guard<std::mutex> lock(dictation_mu_);
    return dictation_.text;
  }
  std::lock_guard<std::mutex> lock(role == HotkeyKind::Translate ? translate_mu_ : command_mu_);
  const auto& mode = role == HotkeyKind::Translate ? translate_ : command_;
  if (!mode) return std::nullopt;
  return mode->text;
}

namespace {

using A = HotkeySlotAccess;

HotkeySlots& slots(host::App& app) { return state(app).hotkeys; }
hotkey::ModifierWatcher& watcher(host::App& app) { return slots(app).watcher; }

common::Error no_facility() {
  return common::Error(codes::NO_GLOBAL_SHORTCUTS, "the global-shortcut facility is not set up");
}

// A missing facility becomes an ordinary error here and in facility_register(), so install()
// handles it like any refused shortcut.
common::Result<platform::Shortcut> facility_parse(host::App& app, std::string_view text) {
  auto gs = host::global_shortcuts_of(app);
  if (!gs) return no_facility();
  return gs->parse(text);
}

common::Status facility_register(host::App& app, const platform::Shortcut& shortcut) {
  auto gs = host::global_shortcuts_of(app);
  if (!gs) return no_facility();
  return gs->register_shortcut(shortcut);
}

void facility_unregister(host::App& app, const platform::Shortcut& shortcut) {
  // The result is dropped on purpose: the callers are taking a binding down and go on either way.
  if (auto gs = host::global_shortcuts_of(app)) (void)gs->unregister_shortcut(shortcut);
}

// Undoes a role's mode that was taken out of its slot: the shortcut comes off
// the facility, the binding off the watcher.
void undo_role(host::App& app, HotkeyKind role, const Mode& mode) {
  // A modifier-only mode has nothing registered and a standard one has nothing in the watcher; a
  // hybrid mode goes through both steps.
  if (mode.shortcut && mode.kind != Mode::Kind::ModifierTap) facility_unregister(app, *mode.shortcut);
  if (mode.kind != Mode::Kind::Standard) watcher(app).set_role_hotkey(app, role, std::nullopt);
}

// Whether `parsed` is the hotkey `mode` holds.
bool collides(host::App& app, const ParsedHotkey& parsed, const Mode& mode) {
  if (mode.kind == Mode::Kind::Standard) {
    // A standard mode is compared by the shortcut the facility would see, so a side-specific
    // Option+Space collides with a plain one. Text without a generic form, or one the facility
    // cannot parse, counts as no collision.
    auto generic = hotkey::generic_shortcut_text(parsed);
    if (!generic || !mode.shortcut) return false;
    auto shortcut = facility_parse(app, *generic);
    return shortcut && *shortcut == *mode.shortcut;
  }
  // Modes bound in the watcher are compared as whole parsed hotkeys, so two hybrids are not
  // refused merely for sharing a generic shortcut; handle_global_shortcut() tells them apart by
  // side.
  return mode.parsed && *mode.parsed == parsed;
}

// The modes of the roles other than `role`, each copied under its own lock.
std::vector<std::pair<HotkeyKind, Mode>> other_modes(HotkeySlots& all, HotkeyKind role) {
  // Takes one lock at a time and hands out copies, so the slot mutexes need no order among
  // themselves and the caller can ask the facility to parse without holding any.
  std::vector<std::pair<HotkeyKind, Mode>> out;
  if (role != HotkeyKind::Dictation) {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(all));
    out.emplace_back(HotkeyKind::Dictation, A::dictation(all));
  }
  for (HotkeyKind other : {HotkeyKind::Command, HotkeyKind::Translate}) {
    if (other == role) continue;
    RoleSlot slot = A::slot_of(all, other);
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.mode) out.emplace_back(other, *slot.mode);
  }
  return out;
}

// Puts a parsed hotkey into effect for `role`: binds it in the watcher when
// it is modifier-only or side-specific, registers its shortcut unless it is
// modifier-only. Gives the mode and the success line, or the failure line
// (nothing stays bound or registered then). `key` is the role's settings key;
// the dictation role passes "" and its lines say "hotkey" instead.
struct Installed {
  std::optional<Mode> mode;
  std::string line;
  std::optional<std::string> reason;  // why not, for the pages
};

// Why the facility refused a shortcut, in words for the pages: who holds the
// keys when the desktop's sources can tell ("taken by Openbox (ShowMenu)").
std::string refusal_reason(host::App& app, const std::string& generic_text, const common::Error& error) {
  if (error.code == "shortcut_taken") {
    // Only one text is asked about, so only the first entry matters; it is empty when no source
    // knows the holder.
    auto owners = hotkey_conflicts::detect(app.desktop().system_shortcuts(), {generic_text});
    if (!owners.empty() && owners[0]) return "taken by " + owners[0]->owner;
    return "taken by another application";
  }
  if (error.code == "no_global_shortcuts") return "this desktop gives Sorvane no global shortcuts";
  return error.message;
}
// Leaves the slot alone: the caller stores the returned mode, and until then
// handle_global_shortcut() does not match the new shortcut.
Installed install(host::App& app, HotkeyKind role, const ParsedHotkey& parsed, const std::string& text,
                  const std::string& key) {
  const bool dictation = key.empty();
  const std::string name = dictation ? "hotkey" : key;
  const std::string for_role = dictation ? "for: " : "for " + key + ": ";
  const std::string keys = hotkey::desktop_names(text);
  Mode mode;
  mode.text = text;
  // Tested before the side check, since a lone modifier may also name a side but has no key that
  // could be registered.
  if (parsed.modifier_only()) {
    watcher(app).set_role_hotkey(app, role, parsed);
    mode.kind = Mode::Kind::ModifierTap;
    mode.parsed = parsed;
    return {std::move(mode), "Using modifier-only mode " + for_role + keys};
  }
  if (parsed.side_specific()) {
    auto generic = hotkey::generic_shortcut_text(parsed);
    // Parsed before the watcher is touched, so a failure here has nothing to undo.
    auto shortcut = generic ? facility_parse(app, *generic) : common::Result<platform::Shortcut>(no_facility());
    if (!generic || !shortcut) {
      return {std::nullopt, "Failed to derive generic shortcut for side-specific " + name + ": " + keys,
              UNPARSED};
    }
    watcher(app).set_role_hotkey(app, role, parsed);
    // The facility knows only the generic combination, so a hybrid needs the watcher as well to
    // tell which side is held. When the registration is refused, the binding made just above has
    // to come off again.
    if (auto st = facility_register(app, *shortcut); !st) {
      if (dictation) {
        watcher(app).stop_hotkey_tap();
      } else {
        watcher(app).set_role_hotkey(app, role, std::nullopt);
      }
      return {std::nullopt, "Failed to register hybrid " + name + " " + keys + ": " + st.error().message,
              refusal_reason(app, *generic, st.error())};
    }
    mode.kind = Mode::Kind::Hybrid;
    mode.parsed = parsed;
    mode.shortcut = *shortcut;
    return {std::move(mode), "Using hybrid hotkey mode " + for_role + keys};
  }
  auto shortcut = facility_parse(app, text);
  if (!shortcut) {
    return {std::nullopt,
            dictation ? "Failed to parse shortcut for standard registration: " + keys
                      : "Failed to parse " + key + " shortcut: " + keys,
            UNPARSED};
  }
  if (auto st = facility_register(app, *shortcut); !st) {
    return {std::nullopt, "Failed to register " + name + " " + keys + ": " + st.error().message,
            refusal_reason(app, shortcut->text(), st.error())};
  }
  mode.kind = Mode::Kind::Standard;
  mode.shortcut = *shortcut;
  return {std::move(mode), dictation ? "Using standard shortcut mode for: " + keys : "Registered " + key + ": " + keys};
}

// A role's line: a hotkey put into effect is routine (debug level); a failure
// reaches the terminal, once: a fallback to the very hotkey that just failed
// fails the same way and says nothing new.
void say(HotkeySlots& all, HotkeyKind role, std::string_view source, const std::string& text, bool installed,
         const std::string& line) {
  if (installed) return host::trace(host::TraceLevel::Debug, source, line);
  // Looks at the attempt before this one, so say() has to run before note(). In the other order
  // the current failure would match itself and no failed fallback would ever be logged.
  if (source.ends_with("Fallback") && A::failed_just_now(all, role, text)) return;
  common::log_out(source, line);
}

std::string collision_line(const std::string& key, const std::string& text) {
  return key + " collides with an existing hotkey (" + text + "); ignoring.";
}

std::string collision_reason(HotkeyKind other) {
  return std::string("used by Sorvane's ") +
         (other == HotkeyKind::Dictation ? "dictation" : other == HotkeyKind::Command ? "Assistant" : "translate") +
         " shortcut";
}

}  // namespace

// Does not take the former dictation shortcut down. A caller that changes it runs
// unregister_current_hotkey() first, while the slot still names the old one. On failure the slot
// keeps its earlier mode and only the attempt and status change.
bool configure_hotkey(host::App& app, const std::string& text, std::string_view source) {
  const auto fail = [&](const std::string& line, std::string reason) {
    say(slots(app), HotkeyKind::Dictation, source, text, false, line);
    return A::note(slots(app), HotkeyKind::Dictation, text, source, false, std::move(reason));
  };
  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return fail("Failed to parse hotkey string: " + text, UNPARSED);
  // The dictation hotkey may not take another role's either: one key would
  // start two sessions.
  for (const auto& [other_role, other] : other_modes(slots(app), HotkeyKind::Dictation)) {
    if (collides(app, *parsed, other)) {
      return fail(collision_line("hotkey", hotkey::desktop_names(text)), collision_reason(other_role));
    }
  }
  Installed installed = install(app, HotkeyKind::Dictation, *parsed, text, "");
  if (!installed.mode) return fail(installed.line, installed.reason.value_or(installed.line));
  {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(slots(app)));
    A::dictation(slots(app)) = std::move(*installed.mode);
  }
  say(slots(app), HotkeyKind::Dictation, source, text, true, installed.line);
  return A::note(slots(app), HotkeyKind::Dictation, text, source, true);
}

// Gives up the role's former hotkey before the new text is even parsed, so any failure leaves the
// role with an empty slot and no hotkey. That also lets the same text be configured again without
// its own old registration in the way.
bool configure_role_hotkey(host::App& app, HotkeyKind role, const std::string& text, std::string_view source) {
  HotkeySlots& all = slots(app);
  RoleSlot own = A::slot_of(all, role);
  const std::string key(own.key);
  const auto fail = [&](const std::string& line, std::string reason) {
    say(all, role, source, text, false, line);
    return A::note(all, role, text, source, false, std::move(reason));
  };

  std::optional<Mode> previous;
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    previous = std::move(own.mode);
    // Moving from an optional leaves it engaged with a moved-from mode, so it has to be emptied
    // explicitly.
    own.mode.reset();
  }
  if (previous) undo_role(app, role, *previous);

  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return fail("Failed to parse " + key + " string: " + text, UNPARSED);
  for (const auto& [other_role, other] : other_modes(all, role)) {
    if (collides(app, *parsed, other)) {
      return fail(collision_line(key, hotkey::desktop_names(text)), collision_reason(other_role));
    }
  }

  Installed installed = install(app, role, *parsed, text, key);
  if (!installed.mode) return fail(installed.line, installed.reason.value_or(installed.line));
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    own.mode = std::move(installed.mode);
  }
  say(all, role, source, text, true, installed.line);
  return A::note(all, role, text, source, true);
}

// Takes the binding down but leaves the slot filled: active() goes on naming this text, and the
// other roles still collide with it.
void unregister_current_hotkey(host::App& app) {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(slots(app)));
    mode = A::dictation(slots(app));
  }
  if (mode.shortcut && mode.kind != Mode::Kind::ModifierTap) facility_unregister(app, *mode.shortcut);
  if (mode.kind != Mode::Kind::Standard) watcher(app).stop_hotkey_tap();
}

// Routes one facility event to at most one role. Modifier-only modes are skipped, as they register
// no shortcut.
void handle_global_shortcut(host::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  const bool pressed = state == platform::ShortcutState::Pressed;
  // Claims the event for a role; the slot is unlocked before the session runs.
  const auto claims = [&](Mode& mode) {
    if (mode.kind == Mode::Kind::ModifierTap || !mode.shortcut || !(*mode.shortcut == shortcut)) return false;
    if (mode.kind == Mode::Kind::Standard) return true;
    // Hybrid: a press counts only with the named sides held; a release only
    // after a press that counted.
    if (pressed) {
      // Example: translate on right Option+Space and dictation on left Option+Space share one
      // generic shortcut. A press with the left key held fails this test for translate, then
      // passes for dictation, which latches.
      if (!mode.parsed || !watcher(app).current_modifiers_match(*mode.parsed)) return false;
      mode.latched = true;
      return true;
    }
    // The modifiers are not checked again, since they may be let go before the key. The latch
    // alone sends the release to the role that took the press.
    if (!mode.latched) return false;
    mode.latched = false;
    return true;
  };
  const auto deliver = [&](HotkeyKind role) {
    if (pressed) {
      handle_hotkey_pressed(app, role);
    } else {
      handle_hotkey_released(app);
    }
  };
  // Asked before dictation, and the first role to claim the event ends the search.
  for (HotkeyKind role : {HotkeyKind::Translate, HotkeyKind::Command}) {
    RoleSlot slot = A::slot_of(slots(app), role);
    bool claimed = false;
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      claimed = slot.mode && claims(*slot.mode);
    }
    if (claimed) return deliver(role);
  }
  bool claimed = false;
  {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(slots(app)));
    claimed = claims(A::dictation(slots(app)));
  }
  // An event that no role claims is dropped here.
  if (claimed) deliver(HotkeyKind::Dictation);
}

}  // namespace dictation
