#include "dictation/hotkey.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "common/log.h"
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

// How one role's hotkey is in effect.
struct Mode {
  enum class Kind { Standard, Hybrid, ModifierTap } kind = Kind::Standard;
  std::string text;                          // the string as configured
  std::optional<ParsedHotkey> parsed;        // Hybrid and ModifierTap
  std::optional<platform::Shortcut> shortcut;  // Standard and Hybrid: what is registered
  bool latched = false;                      // Hybrid: a press was accepted and awaits its release
};

// The role slots. Each has its own mutex; no code holds two at once.
// CURRENT_HOTKEY_MODE is never empty: before the first configuration it holds
// the default, so that a role hotkey equal to it is refused from the start.
Mode default_dictation_mode() {
  return Mode{Mode::Kind::Standard, std::string(DEFAULT_DICTATION_HOTKEY), std::nullopt,
              platform::Shortcut{platform::SHORTCUT_OPTION, "Space"}, false};
}
std::mutex DICTATION_SLOT_MUTEX;
Mode CURRENT_HOTKEY_MODE = default_dictation_mode();
std::mutex COMMAND_SLOT_MUTEX;
std::optional<Mode> CURRENT_COMMAND_HOTKEY_MODE;
std::mutex TRANSLATE_SLOT_MUTEX;
std::optional<Mode> CURRENT_TRANSLATE_HOTKEY_MODE;

constexpr size_t MAX_ATTEMPTS = 200;
std::mutex ATTEMPTS_MUTEX;  // guards ATTEMPTS
std::deque<HotkeyAttempt> ATTEMPTS;

bool note(HotkeyKind role, const std::string& text, std::string_view source, bool installed) {
  std::lock_guard<std::mutex> lock(ATTEMPTS_MUTEX);
  if (ATTEMPTS.size() >= MAX_ATTEMPTS) ATTEMPTS.pop_front();
  ATTEMPTS.push_back({role, text, std::string(source), installed});
  return installed;
}

// The slot of a non-dictation role and its mutex.
struct RoleSlot {
  std::mutex& mutex;
  std::optional<Mode>& mode;
  std::string_view key;  // the settings key, also the role's name in log lines
};
RoleSlot slot_of(HotkeyKind role) {
  if (role == HotkeyKind::Translate) return {TRANSLATE_SLOT_MUTEX, CURRENT_TRANSLATE_HOTKEY_MODE, "translateHotkey"};
  return {COMMAND_SLOT_MUTEX, CURRENT_COMMAND_HOTKEY_MODE, "commandHotkey"};
}
RoleSlot other_slot_of(HotkeyKind role) {
  return slot_of(role == HotkeyKind::Translate ? HotkeyKind::Command : HotkeyKind::Translate);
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
    return note(HotkeyKind::Dictation, text, source, false);
  };
  auto parsed = hotkey::parse_hotkey(text);
  if (!parsed) return fail("Failed to parse hotkey string: " + text);
  Installed installed = install(app, *parsed, text, "");
  if (!installed.mode) return fail(installed.line);
  {
    std::lock_guard<std::mutex> lock(DICTATION_SLOT_MUTEX);
    CURRENT_HOTKEY_MODE = std::move(*installed.mode);
  }
  common::log_out(source, installed.line);
  return note(HotkeyKind::Dictation, text, source, true);
}

bool configure_role_hotkey(host::App& app, HotkeyKind role, const std::string& text, std::string_view source) {
  RoleSlot own = slot_of(role);
  const std::string key(own.key);
  const auto fail = [&](const std::string& line) {
    common::log_out(source, line);
    return note(role, text, source, false);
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
    std::lock_guard<std::mutex> lock(DICTATION_SLOT_MUTEX);
    dictation_mode = CURRENT_HOTKEY_MODE;
  }
  std::optional<Mode> other_mode;
  {
    RoleSlot other = other_slot_of(role);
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
  return note(role, text, source, true);
}

void unregister_current_hotkey(host::App& app) {
  Mode mode;
  {
    std::lock_guard<std::mutex> lock(DICTATION_SLOT_MUTEX);
    mode = CURRENT_HOTKEY_MODE;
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
    RoleSlot slot = slot_of(role);
    bool claimed = false;
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      claimed = slot.mode && claims(*slot.mode);
    }
    if (claimed) return deliver(role);
  }
  bool claimed = false;
  {
    std::lock_guard<std::mutex> lock(DICTATION_SLOT_MUTEX);
    claimed = claims(CURRENT_HOTKEY_MODE);
  }
  if (claimed) deliver(HotkeyKind::Dictation);
}

std::vector<HotkeyAttempt> hotkey_attempts() {
  std::lock_guard<std::mutex> lock(ATTEMPTS_MUTEX);
  return {ATTEMPTS.begin(), ATTEMPTS.end()};
}

std::optional<std::string> active_hotkey(HotkeyKind role) {
  if (role == HotkeyKind::Dictation) {
    std::lock_guard<std::mutex> lock(DICTATION_SLOT_MUTEX);
    return CURRENT_HOTKEY_MODE.text;
  }
  RoleSlot slot = slot_of(role);
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.mode) return std::nullopt;
  return slot.mode->text;
}

void reset_hotkeys_for_tests() {
  {
    std::lock_guard<std::mutex> lock(DICTATION_SLOT_MUTEX);
    CURRENT_HOTKEY_MODE = default_dictation_mode();
  }
  {
    std::lock_guard<std::mutex> lock(COMMAND_SLOT_MUTEX);
    CURRENT_COMMAND_HOTKEY_MODE.reset();
  }
  {
    std::lock_guard<std::mutex> lock(TRANSLATE_SLOT_MUTEX);
    CURRENT_TRANSLATE_HOTKEY_MODE.reset();
  }
  std::lock_guard<std::mutex> lock(ATTEMPTS_MUTEX);
  ATTEMPTS.clear();
}

}  // namespace dictation
