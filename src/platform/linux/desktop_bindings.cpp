/*
 * Turns a parsed shortcut into the spelling each Linux desktop expects, and builds the
 * configuration lines that run the program when the keys go down and up. Every spelling ends in
 * the same keysym name; they differ in the modifiers' names and in how these are joined. The sway
 * and Hyprland lines combine such a spelling with a shell command carrying the role and the
 * action. All of it is pure text work with no shared state beyond a constant table.
 */
#include "platform/linux/desktop_bindings.h"

#include <map>

#include "platform/ascii_text.h"

namespace platform {

// Looks the name up exactly as written, case included; a single character outside the table is
// lowered, and anything else passes through unchanged.
std::string keysym_name(std::string_view key) {
  static const std::map<std::string_view, std::string_view> named = {
      {"Space", "space"},         {"Enter", "Return"},          {"Tab", "Tab"},
      {"Escape", "Escape"},       {"Backspace", "BackSpace"},   {"Delete", "Delete"},
      {"ArrowUp", "Up"},          {"ArrowDown", "Down"},        {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},    {"Home", "Home"},             {"End", "End"},
      {"PageUp", "Page_Up"},      {"PageDown", "Page_Down"},    {"Comma", "comma"},
      {"Period", "period"},       {"Slash", "slash"},           {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},    {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
      {"Backslash", "backslash"}, {"Minus", "minus"},           {"Equal", "equal"},
      {"Backquote", "grave"},
  };
  if (auto it = named.find(key); it != named.end()) return std::string(it->second);
  if (key.size() == 1) return ascii::lower(key);
  return std::string(key);  // F1..F24
}

namespace {

struct Names {
  const char* command;
  const char* option;
  const char* shift;
  const char* control;
  // Written after each modifier, so it also stands between the last one and the key.
  const char* join;
};

// Modifiers come out in a fixed order whatever way the shortcut was typed: Control and Option with
// Space give "CTRL+ALT+space" with the portal's names. Without modifiers the key stands alone.
std::string joined(const Shortcut& s, const Names& n) {
  std::string out;
  const auto add = [&](const char* name) {
    out += name;
    out += n.join;
  };
  if (s.modifiers & SHORTCUT_CONTROL) add(n.control);
  if (s.modifiers & SHORTCUT_OPTION) add(n.option);
  if (s.modifiers & SHORTCUT_SHIFT) add(n.shift);
  if (s.modifiers & SHORTCUT_COMMAND) add(n.command);
  return out + keysym_name(s.key);
}

// Quoted for a POSIX shell when it holds anything but plain path characters.
std::string shell_word(std::string_view word) {
  // An empty word starts as not plain and comes out as '', since a shell would otherwise drop the
  // argument.
  bool plain = !word.empty();
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '.' || c == '-' || c == '_' || c == '+';
    plain = plain && ok;
  }
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string portal_trigger(const Shortcut& shortcut) { return joined(shortcut, {"LOGO", "ALT", "SHIFT", "CTRL", "+"}); }

// The angle brackets delimit each modifier, so no joining character is needed.
std::string gnome_accelerator(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & SHORTCUT_CONTROL) out += "<Control>";
  if (shortcut.modifiers & SHORTCUT_OPTION) out += "<Alt>";
  if (shortcut.modifiers & SHORTCUT_SHIFT) out += "<Shift>";
  if (shortcut.modifiers & SHORTCUT_COMMAND) out += "<Super>";
  return out + keysym_name(shortcut.key);
}

std::string sway_combination(const Shortcut& shortcut) { return joined(shortcut, {"Mod4", "Mod1", "Shift", "Control", "+"}); }

std::string hyprland_combination(const Shortcut& shortcut) {
  std::string mods;
  const auto add = [&](const char* name) {
    if (!mods.empty()) mods += ' ';
    mods += name;
  };
  if (shortcut.modifiers & SHORTCUT_CONTROL) add("CTRL");
  if (shortcut.modifiers & SHORTCUT_OPTION) add("ALT");
  if (shortcut.modifiers & SHORTCUT_SHIFT) add("SHIFT");
  if (shortcut.modifiers & SHORTCUT_COMMAND) add("SUPER");
  // The comma stays even without modifiers, giving ", space": Hyprland reads the fields by
  // position.
  return mods + ", " + keysym_name(shortcut.key);
}

std::string hotkey_command(std::string_view program, std::string_view role, std::string_view action) {
  // Only the program is quoted; role and action go in as they are and must be plain words.
  return shell_word(program) + " --hotkey " + std::string(role) + " " + std::string(action);
}

std::vector<std::string> sway_binding_lines(std::string_view role, const Shortcut& shortcut, std::string_view program) {
  const std::string keys = sway_combination(shortcut);
  // Two bindings on the same keys, one for each direction; with the first alone a held role would
  // get no release.
  return {"bindsym " + keys + " exec " + hotkey_command(program, role, "press"),
          "bindsym --release " + keys + " exec " + hotkey_command(program, role, "release")};
}

std::vector<std::string> hyprland_binding_lines(std::string_view role, const Shortcut& shortcut,
                                                std::string_view program) {
  const std::string keys = hyprland_combination(shortcut);
  return {"bind = " + keys + ", exec, " + hotkey_command(program, role, "press"),
          "bindr = " + keys + ", exec, " + hotkey_command(program, role, "release")};
}

}  // namespace platform
