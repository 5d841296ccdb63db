// System-wide keyboard shortcuts: a key with modifiers that reaches the
// program whichever application is in front (Carbon hot keys on the desktop
// the program was made for).
//
//   auto& gs = app.desktop().global_shortcuts();
//   auto shortcut = gs.parse("Option+Shift+Space");        // the facility's own parser
//   if (!shortcut) return shortcut.error();                // "invalid_shortcut"
//   auto st = gs.register_shortcut(*shortcut, [](const Shortcut& s, ShortcutState state) { ... });
//   gs.unregister_shortcut(*shortcut);
//
// Any thread. The handler runs on the thread that delivers the key: the main
// thread on the desktop, the thread that presses in the simulation; callers
// that touch main-thread state post from there. A handler must not register
// or unregister shortcuts itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

// Bits of Shortcut::modifiers. Sides cannot be told apart at this level.
enum ShortcutModifier : uint32_t {
  SHORTCUT_COMMAND = 1u << 0,
  SHORTCUT_OPTION = 1u << 1,
  SHORTCUT_SHIFT = 1u << 2,
  SHORTCUT_CONTROL = 1u << 3,
};

// One combination: a set of modifiers and exactly one key. Two shortcuts are
// the same combination when both members are equal; the order the text named
// the modifiers in plays no part.
struct Shortcut {
  uint32_t modifiers = 0;
  std::string key;  // canonical key name: "Space", "K", "5", "F5", "Enter", "ArrowUp", ...

  // "Command+Option+Shift+Control+<key>", modifiers in that fixed order.
  std::string text() const;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

// How the desktop hands the program its shortcuts.
enum class ShortcutRoute {
  Grab,            // the program takes the keys itself (X11 key grabs)
  Portal,          // the desktop portal's global shortcuts: the desktop binds them, presses and releases arrive
  DesktopCommand,  // the desktop's own shortcuts run "sorvane --hotkey <role> press|release|toggle"
};

struct ShortcutWay {
  ShortcutRoute route = ShortcutRoute::Grab;
  // The desktop whose shortcuts run the command, for DesktopCommand: "gnome",
  // "sway", "hyprland", "kde", or "" for another.
  std::string desktop;
  bool operator==(const ShortcutWay&) const = default;
};

std::string_view to_string(ShortcutRoute route);

// A role's shortcut as the desktop's own, running the program's hotkey command.
struct CommandBinding {
  std::string role;  // "dictation", "command", "translate"
  std::string name;  // what the desktop's settings call it: "Sorvane: dictate"
  Shortcut shortcut;
};

// The shortcut text every implementation reads (see GlobalShortcuts::parse).
common::Result<Shortcut> parse_shortcut(std::string_view text);

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Modifier names (any case): Command, Cmd, Meta, Super; Option, Alt; Shift;
  // Control, Ctrl. Keys (any case): letters, digits, Space, Enter/Return, Tab,
  // Escape/Esc, Backspace, Delete, arrows (Up/ArrowUp, ...), Home, End,
  // PageUp, PageDown, F1-F24 and the punctuation names (Comma, Period, Slash,
  // Semicolon, Quote, BracketLeft, BracketRight, Backslash, Minus, Equal,
  // Backquote). Exactly one key. Anything else (Fn, side names, two keys, no
  // key) fails with "invalid_shortcut", whose message names the text.
  virtual common::Result<Shortcut> parse(std::string_view text) const = 0;

  // Fails with "shortcut_taken" when another application holds the
  // combination, "already_registered" when this program registered it before.
  // Messages are sentences fit for a log line.
  virtual common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  // Fails with "not_registered" when the program holds no such registration.
  virtual common::Status unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
  // What the program has registered, in registration order.
  virtual std::vector<Shortcut> registered() const = 0;
  // Whether another application holds the combination now, so that
  // registering it would fail with "shortcut_taken" (false for one the
  // program registered itself, and where it cannot be told).
  virtual bool held_elsewhere(const Shortcut& shortcut) {
    (void)shortcut;
    return false;
  }
  // How registered shortcuts reach the program on this desktop.
  virtual ShortcutWay way() const { return {}; }
  // The keys the desktop bound a registered shortcut to, in its own words
  // ("Ctrl+Alt+Space"), where it chooses them (the portal); nothing where
  // the shortcut is the keys, or before the desktop answered.
  virtual std::optional<std::string> assigned_trigger(const Shortcut& shortcut) const {
    (void)shortcut;
    return std::nullopt;
  }
  // Where the desktop's own shortcuts run the hotkey command: the lines the
  // person adds to the desktop's configuration (sway, Hyprland); empty where
  // the program adds them itself or the desktop keeps no such file.
  virtual std::vector<std::string> command_binding_lines(const std::vector<CommandBinding>& bindings) const {
    (void)bindings;
    return {};
  }
  // Adds them to the desktop's own shortcuts (GNOME's custom shortcuts);
  // "not_supported" where the program cannot.
  virtual common::Status add_command_bindings(const std::vector<CommandBinding>& bindings) {
    (void)bindings;
    return common::Error("not_supported", "this desktop's shortcuts can't be added by Sorvane");
  }
};

}  // namespace platform
