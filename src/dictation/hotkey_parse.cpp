/*
 * Turns a hotkey string into a ParsedHotkey, a list of modifiers with optional sides and at most
 * one key, and turns that back into text for different uses. parse_hotkey does the reading, with
 * modifier_token deciding which pieces are modifiers. From its result, generic_shortcut_text makes
 * the side-free form, desktop_names the form with Super and Alt, and render a structural dump. The
 * functions keep no state between calls.
 */
#include "dictation/hotkey_parse.h"

#include <algorithm>

#include "text/unicode.h"

namespace dictation {

std::string_view to_string(HotkeyKind kind) {
  switch (kind) {
    case HotkeyKind::Dictation: return "Dictation";
    case HotkeyKind::Command: return "Command";
    case HotkeyKind::Translate: return "Translate";
  }
  // Reached only by a value outside the enumerators.
  return "Dictation";
}

namespace hotkey {
namespace {

// The match is exact and case-sensitive, so "option" is no modifier and parse_hotkey takes it for
// the key.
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
  // Without a key the answer is false whatever the sides: "OptionRight" gives false,
  // "OptionLeft+Space" true.
  if (!key) return false;
  for (const auto& m : modifiers) {
    if (m.side) return true;
  }
  return false;
}

std::optional<ParsedHotkey> parse_hotkey(std::string_view text) {
  ParsedHotkey out;
  size_t start = 0;
  // With <=, an empty text and the end after a trailing "+" each yield one last empty piece. start
  // never passes text.size(), so substr stays in range.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    const size_t end = plus == std::string_view::npos ? text.size() : plus;
    std::string_view piece = text::unicode::trim(text.substr(start, end - start));
    // Empty pieces are skipped, so "Option++Space" reads like "Option+Space" and "+" itself can
    // never be the key.
    if (!piece.empty()) {
      if (auto m = modifier_token(piece)) {
        out.modifiers.push_back(*m);
      } else if (out.key) {
        return std::nullopt;  // a second key
      } else {
        // Whatever is not a modifier becomes the key unchecked; "Foo" parses as a key here, and it
        // is left to the callers to refuse it.
        out.key = std::string(piece);
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with nothing found for "" or "+". Past this point a result without a key has at least
  // one modifier, which desktop_names relies on.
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
    // Names are compared after the side is dropped, so "OptionLeft+OptionRight+Space" becomes
    // "Option+Space"; the order of first appearance is kept.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (auto n : names) {
    out += n;
    out += '+';
  }
  return out + *parsed.key;
}

// "OptionRight+Space" becomes "Right Alt+Space". A text that does not parse comes back unchanged,
// and repeated modifiers are not merged.
std::string desktop_names(std::string_view text) {
  auto parsed = parse_hotkey(text);
  if (!parsed) return std::string(text);
  std::string out;
  for (const auto& m : parsed->modifiers) {
    if (m.side) out += m.side == ModifierSide::Left ? "Left " : "Right ";
    switch (m.kind) {
      case ModifierKind::Command: out += "Super"; break;
      case ModifierKind::Option: out += "Alt"; break;
      case ModifierKind::Shift: out += "Shift"; break;
      case ModifierKind::Control: out += "Ctrl"; break;
      case ModifierKind::Fn: out += "Fn"; break;
      case ModifierKind::CapsLock: out += "Caps Lock"; break;
    }
    out += '+';
  }
  if (parsed->key) return out + *parsed->key;
  // Takes off the "+" left after the last modifier. The string cannot be empty here, since a
  // parsed hotkey without a key has a modifier.
  out.pop_back();
  return out;
}

std::string_view to_string(ModifierKind kind) {
  switch (kind) {
    case ModifierKind::Command: return "Command";
    case ModifierKind::Option: return "Option";
    case ModifierKind::Shift: return "Shift";
    case ModifierKind::Control: return "Control";
    case ModifierKind::Fn: return "Fn";
    case ModifierKind::CapsLock: return "CapsLock";
  }
  return "Command";
}

std::string_view to_string(ModifierSide side) { return side == ModifierSide::Left ? "Left" : "Right"; }

// A left Option gives "ModifierRequirement { kind: Option, side: Some(Left) }", and one without a
// side ends in "side: None }".
std::string render(const ModifierRequirement& requirement) {
  std::string out = "ModifierRequirement { kind: " + std::string(to_string(requirement.kind)) + ", side: ";
  out += requirement.side ? "Some(" + std::string(to_string(*requirement.side)) + ")" : std::string("None");
  return out + " }";
}

std::string render(const ParsedHotkey& parsed) {
  std::string out = "ParsedHotkey { modifiers: [";
  for (size_t i = 0; i < parsed.modifiers.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(parsed.modifiers[i]);
  }
  out += "], key: ";
  // The key is quoted as it stands, with no escaping of quotes inside it.
  out += parsed.key ? "Some(\"" + *parsed.key + "\")" : std::string("None");
  return out + " }";
}

}  // namespace hotkey

}  // namespace dictation
