/*
 * Turns shortcut text into a set of modifier bits plus one canonical key name, and back into text.
 * The parser cuts the text at plus signs, lower-cases each piece and tries it as a modifier before
 * trying it as a key, so spelling, case and order drop out and equal combinations compare equal.
 * Two writers go the other way, each with its own names and fixed order.
 */
#include "platform/global_shortcuts.h"
#include "platform/shortcut_names.h"

#include <cctype>
#include <map>
#include <optional>

#include "platform/ascii_text.h"

namespace platform {
namespace {

// Expects a lower-case name. Zero can stand for "not a modifier" because every real bit is
// non-zero.
uint32_t modifier_bit(const std::string& name) {
  if (name == "command" || name == "cmd" || name == "meta" || name == "super") return SHORTCUT_COMMAND;
  if (name == "option" || name == "alt") return SHORTCUT_OPTION;
  if (name == "shift") return SHORTCUT_SHIFT;
  if (name == "control" || name == "ctrl") return SHORTCUT_CONTROL;
  return 0;
}

// Lower-case key name -> canonical name; nothing when the key is unknown.
std::optional<std::string> canonical_key(const std::string& name) {
  // A lone punctuation sign is refused: a comma has to be written "comma".
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if (c >= '0' && c <= '9') return name;
    return std::nullopt;
  }
  static const std::map<std::string, std::string> named = {
      {"space", "Space"},         {"enter", "Enter"},         {"return", "Enter"},
      {"tab", "Tab"},             {"escape", "Escape"},       {"esc", "Escape"},
      {"backspace", "Backspace"}, {"delete", "Delete"},       {"up", "ArrowUp"},
      {"arrowup", "ArrowUp"},     {"down", "ArrowDown"},      {"arrowdown", "ArrowDown"},
      {"left", "ArrowLeft"},      {"arrowleft", "ArrowLeft"}, {"right", "ArrowRight"},
      {"arrowright", "ArrowRight"}, {"home", "Home"},         {"end", "End"},
      {"pageup", "PageUp"},       {"pagedown", "PageDown"},   {"comma", "Comma"},
      {"period", "Period"},       {"slash", "Slash"},         {"semicolon", "Semicolon"},
      {"quote", "Quote"},         {"bracketleft", "BracketLeft"}, {"bracketright", "BracketRight"},
      {"backslash", "Backslash"}, {"minus", "Minus"},         {"equal", "Equal"},
      {"backquote", "Backquote"},
  };
  if (auto it = named.find(name); it != named.end()) return it->second;
  // The length limit keeps n at 99 or less, so it cannot overflow. "f12" takes n through 1 to 12
  // and gives "F12"; "f25" is out of range and "f05" fails on its leading zero. A plain "f" was
  // already taken as a letter above.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
  }
  return std::nullopt;
}

common::Error invalid(std::string_view text, const std::string& why) {
  return common::Error("invalid_shortcut", "\"" + std::string(text) + "\" is not a shortcut: " + why);
}

}  // namespace

std::string_view to_string(ShortcutRoute route) {
  switch (route) {
    case ShortcutRoute::Grab: return "grab";
    case ShortcutRoute::Portal: return "portal";
    case ShortcutRoute::DesktopCommand: return "command";
  }
  // Reached only by a value outside the enumeration.
  return "grab";
}

// parse_shortcut reads this text back to an equal Shortcut as long as key is a canonical name.
std::string Shortcut::text() const {
  std::string out;
  if (modifiers & SHORTCUT_COMMAND) out += "Command+";
  if (modifiers & SHORTCUT_OPTION) out += "Option+";
  if (modifiers & SHORTCUT_SHIFT) out += "Shift+";
  if (modifiers & SHORTCUT_CONTROL) out += "Control+";
  return out + key;
}

// Option and Command with K give "Alt+Super+K", names the parser accepts too.
std::string desktop_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & SHORTCUT_CONTROL) out += "Ctrl+";
  if (shortcut.modifiers & SHORTCUT_OPTION) out += "Alt+";
  if (shortcut.modifiers & SHORTCUT_SHIFT) out += "Shift+";
  if (shortcut.modifiers & SHORTCUT_COMMAND) out += "Super+";
  return out + shortcut.key;
}

// "Option+Shift+Space" sets bits 2 and 4, so modifiers is 6, and key becomes "Space".
common::Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut out;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string_view piece = ascii::trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                                      : plus - start));
    // Catches empty text, a trailing plus and "Ctrl++", so the plus sign itself cannot be named as
    // a key.
    if (piece.empty()) return invalid(text, "an empty part");
    const std::string name = ascii::lower(piece);
    if (uint32_t bit = modifier_bit(name)) {
      // A modifier given twice, or under two names, counts once.
      out.modifiers |= bit;
    } else {
      auto key = canonical_key(name);
      if (!key) return invalid(text, "unknown key \"" + std::string(piece) + "\"");
      // Even the same key repeated, as in "K+K", is refused.
      if (have_key) return invalid(text, "more than one key");
      out.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", end here.
  if (!have_key) return invalid(text, "no key");
  return out;
}

}  // namespace platform
