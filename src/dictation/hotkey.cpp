#include "dictation/hotkey.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "common/log.h"
#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "host/app.h"
#include "host/extensions.h"
#include "text/unicode.h"

namespace dictation {

std::string_view to_string(HotkeyKind kind) {
  switch (kind) {
    case HotkeyKind::Dictation: return "Dictation";
    case HotkeyKind::Command: return "Command";
    case HotkeyKind::Translate: return "Translate";
  }
  return "Dictation";
}

namespace hotkey {
namespace {

std::optional<ModifierRequirement> modifier_token(std::string_view t) {
  using K = ModifierKind;
  using S = ModifierSide;
  struct Token {
    std::string_view text;
    K kind;
    std::optional<S> side;
  };
  static constexpr Token TOKENS[] = {
      {"Command", K::Command, std::nullopt},   {"Meta", K::Command, std::nullopt},
      {"CommandLeft", K::Command, S::Left},    {"LeftCommand", K::Command, S::Left},
      {"MetaLeft", K::Command, S::Left},       {"CommandRight", K::Command, S::Right},
      {"RightCommand", K::Command, S::Right},  {"MetaRight", K::Command, S::Right},
      {"Option", K::Option, std::nullopt},     {"Alt", K::Option, std::nullopt},
      {"OptionLeft", K::Option, S::Left},      {"LeftOption", K::Option, S::Left},
      {"AltLeft", K::Option, S::Left},         {"OptionRight", K::Option, S::Right},
      {"RightOption", K::Option, S::Right},    {"AltRight", K::Option, S::Right},
      {"Shift", K::Shift, std::nullopt},       {"ShiftLeft", K::Shift, S::Left},
      {"LeftShift", K::Shift, S::Left},        {"ShiftRight", K::Shift, S::Right},
      {"RightShift", K::Shift, S::Right},      {"Control", K::Control, std::nullopt},
      {"Ctrl", K::Control, std::nullopt},      {"ControlLeft", K::Control, S::Left},
      {"LeftControl", K::Control, S::Left},    {"CtrlLeft", K::Control, S::Left},
      {"ControlRight", K::Control, S::Right},  {"RightControl", K::Control, S::Right},
      {"CtrlRight", K::Control, S::Right},     {"Fn", K::Fn, std::nullopt},
      {"CapsLock", K::CapsLock, std::nullopt},
  };
  for (const auto& token : TOKENS) {
    if (token.text == t) return ModifierRequirement{token.kind, token.side};
  }
  return std::nullopt;
}

}  // namespace

bool ParsedHotkey::side_specific() const {
  if (!key) return false;
  for (const auto& m : modifiers) {
    if (m.side) return true;
  }
  return false;
}

std::optional<ParsedHotkey> parse_hotkey(std::string_view text) {
  ParsedHotkey out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    const size_t end = plus == std::string_view::npos ? text.size() : plus;
    std::string_view piece = text::unicode::trim(text.substr(start, end - start));
    if (!piece.empty()) {
      if (auto m = modifier_token(piece)) {
        out.modifiers.push_back(*m);
      } else if (out.key) {
        return std::nullopt;  // a second key
      } else {
        out.key = std::string(piece);
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (out.modifiers.empty() && !out.key) return std::nullopt;
  return out;
}

std::optional<std::string> generic_shortcut_text(const ParsedHotkey& parsed) {
  if (!parsed.key) return std::nullopt;
  std::vector<std::string_view> names;
  for (const auto& m : parsed.modifiers) {
    std::string_view name;
    switch (m.kind) {
      case ModifierKind::Command: name = "Command"; break;
      case ModifierKind::Option: name = "Option"; break;
      case ModifierKind::Shift: name = "Shift"; break;
      case ModifierKind::Control: name = "Control"; break;
      case ModifierKind::Fn:
      case ModifierKind::CapsLock: return std::nullopt;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (auto n : names) {
    out += n;
    out += '+';
  }
  return out + *parsed.key;
}

}  // namespace hotkey

namespace {

using hotkey::ParsedHotkey;

using Mode = HotkeyMode;

Mode default_dictation_mode() {
  return Mode{Mode::Kind::Standard, std::string(DEFAULT_DICTATION_HOTKEY), std::nullopt,
              platform::Shortcut{platform::SHORTCUT_OPTION, "Space"}, false};
}

constexpr size_t MAX_ATTEMPTS = 200;

// The slot of a non-dictation role and its mutex.
struct RoleSlot {
  std::mutex& mutex;
  std::optional<Mode>& mode;
  std::string_view key;  // the settings key, also the role's name in log lines
};

}  // namespace

struct HotkeySlotAccess {
  static std::mutex& dictation_mutex(HotkeySlots& s) { return s.dictation_mu_; }
  static Mode& dictation(HotkeySlots& s) { return s.dictation_; }
  static RoleSlot slot_of(HotkeySlots& s, HotkeyKind role) {
    if (role == HotkeyKind::Translate) return {s.translate_mu_, s.translate_, "translateHotkey"};
    return {s.command_mu_, s.command_, "commandHotkey"};
  }
  static bool note(HotkeySlots& s, HotkeyKind role, const std::string& text, std::string_view source,
                   bool installed) {
    std::lock_guard<std::mutex> lock(s.attempts_mu_);
    if (s.attempts_.size() >= MAX_ATTEMPTS) s.attempts_.pop_front();
    s.attempts_.push_back({role, text, std::string(source), installed});
    return installed;
  }
};

HotkeySlots::HotkeySlots() : dictation_(default_dictation_mode()) {}

std::vector<HotkeyAttempt> HotkeySlots::attempts() const {
  std::lock_guard<std::mutex> lock(attempts_mu_);
  return {attempts_.begin(), attempts_.end()};
}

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

RoleSlot other_slot_of(HotkeySlots& s, HotkeyKind role) {
  return A::slot_of(s, role == HotkeyKind::Translate ? HotkeyKind::Command : HotkeyKind::Translate);
}

common::Error no_facility() {
  return common::Error("no_global_shortcuts", "the global-shortcut facility is not set up");
}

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
  if (auto gs = host::global_shortcuts_of(app)) (void)gs->unregister_shortcut(shortcut);
}

// Undoes a mode that was taken out of its slot.
void undo(host::App& app, const Mode& mode) {
  if (mode.shortcut && mode.kind != Mode::Kind::ModifierTap) facility_unregister(app, *mode.shortcut);
}

// Whether `parsed` is the hotkey `mode` holds.
bool collides(host::App& app, const ParsedHotkey& parsed, const Mode& mode) {
  if (mode.kind == Mode::Kind::Standard) {
    auto generic = hotkey::generic_shortcut_text(parsed);
    if (!generic || !mode.shortcut) return false;
    auto shortcut = facility_parse(app, *generic);
    return shortcut && *shortcut == *mode.shortcut;
  }
  return mode.parsed && *mode.parsed == parsed;
}

// Puts a parsed hotkey into effect: registers its shortcut unless it is
// modifier-only. Gives the mode and the success line, or the failure line.
// `key` is the role's settings key; the dictation role passes "" and its
// lines say "hotkey" instead.
struct Installed {
  std::optional<Mode> mode;
  std::string line;
};
Installed install(host::App& app, const ParsedHotkey& parsed, const std::string& text, const std::string& key) {
  const bool dictation = key.empty();
  const std::string name = dictation ? "hotkey" : key;
  const std::string for_role = dictation ? "for: " : "for " + key + ": ";
  Mode mode;
  mode.text = text;
  if (parsed.modifier_only()) {
    mode.kind = Mode::Kind::ModifierTap;
    mode.parsed = parsed;
    return {std::move(mode), "Using CGEventTap modifier mode " + for_role + text};
  }
  if (parsed.side_specific()) {
    auto generic = hotkey::generic_shortcut_text(parsed);
    auto shortcut = generic ? facility_parse(app, *generic) : common::Result<platform::Shortcut>(no_facility());
    if (!generic || !shortcut) return {std::nullopt, "Failed to derive generic shortcut for side-specific " + name + ": " + text};
    if (auto st = facility_register(app, *shortcut); !st) {
      return {std::nullopt, "Failed to register hybrid " + name + " " + text + ": " + st.error().message};
    }
    mode.kind = Mode::Kind::Hybrid;
    mode.parsed = parsed;
    mode.shortcut = *shortcut;
    return {std::move(mode), "Using hybrid hotkey mode " + for_role + text};
  }
  auto shortcut = facility_parse(app, text);
  if (!shortcut) {
    return {std::nullopt, dictation ? "Failed to parse shortcut for standard registration: " + text
                                    : "Failed to parse " + key + " shortcut: " + text};
  }
  if (auto st = facility_register(app, *shortcut); !st) {
    return {std::nullopt, "Failed to register " + name + " " + text + ": " + st.error().message};
  }
  mode.kind = Mode::Kind::Standard;
  mode.shortcut = *shortcut;
  return {std::move(mode), dictation ? "Using standard shortcut mode for: " + text : "Registered " + key + ": " + text};
}

}  // namespace

bool configure_hotkey(host::App& app, const std::string& text, std::string_view source) {
  const auto fail = [&](const std::string& line) {
    common::log_out(source, line);
    return A::note(slots(app), HotkeyKind::Dictation, text, source, false);
  };
  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return fail("Failed to parse hotkey string: " + text);
  Installed installed = install(app, *parsed, text, "");
  if (!installed.mode) return fail(installed.line);
  {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(slots(app)));
    A::dictation(slots(app)) = std::move(*installed.mode);
  }
  common::log_out(source, installed.line);
  return A::note(slots(app), HotkeyKind::Dictation, text, source, true);
}

bool configure_role_hotkey(host::App& app, HotkeyKind role, const std::string& text, std::string_view source) {
  HotkeySlots& all = slots(app);
  RoleSlot own = A::slot_of(all, role);
  const std::string key(own.key);
  const auto fail = [&](const std::string& line) {
    common::log_out(source, line);
    return A::note(all, role, text, source, false);
  };

  std::optional<Mode> previous;
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    previous = std::move(own.mode);
    own.mode.reset();
  }
  if (previous) undo(app, *previous);

  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return fail("Failed to parse " + key + " string: " + text);

  Mode dictation_mode;
  {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(all));
    dictation_mode = A::dictation(all);
  }
  std::optional<Mode> other_mode;
  {
    RoleSlot other = other_slot_of(all, role);
    std::lock_guard<std::mutex> lock(other.mutex);
    other_mode = other.mode;
  }
  if (collides(app, *parsed, dictation_mode) || (other_mode && collides(app, *parsed, *other_mode))) {
    return fail(key + " collides with an existing hotkey (" + text + "); ignoring.");
  }

  Installed installed = install(app, *parsed, text, key);
  if (!installed.mode) return fail(installed.line);
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    own.mode = std::move(installed.mode);
  }
  common::log_out(source, installed.line);
  return A::note(all, role, text, source, true);
}

void unregister_current_hotkey(host::App& app) {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(A::dictation_mutex(slots(app)));
    mode = A::dictation(slots(app));
  }
  undo(app, mode);
}

void handle_global_shortcut(host::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  const bool pressed = state == platform::ShortcutState::Pressed;
  // Claims the event for a role; the slot is unlocked before the session runs.
  const auto claims = [&](Mode& mode) {
    if (mode.kind == Mode::Kind::ModifierTap || !mode.shortcut || !(*mode.shortcut == shortcut)) return false;
    if (mode.kind == Mode::Kind::Standard) return true;
    // Hybrid: the modifier watcher that tells the sides apart comes with the
    // session; until then either side is accepted, and a release belongs to
    // the press it follows.
    if (pressed) {
      mode.latched = true;
      return true;
    }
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
  if (claimed) deliver(HotkeyKind::Dictation);
}

}  // namespace dictation
