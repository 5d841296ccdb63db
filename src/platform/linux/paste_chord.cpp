/*
 * Translates the program's copy and paste keys into the key chord a target window expects, and
 * remembers the chord of each key that went down. The free function paste_chord decides from key,
 * flags and window class alone. HeldChords::take calls it at key down and stores the result by
 * virtual key, so the key up repeats that chord even if the focus or flags have changed since.
 * HeldChords::name reads the same map.
 */
#include "platform/linux/paste_chord.h"

#include <algorithm>

#include "platform/ascii_text.h"
#include "platform/key_events.h"

namespace platform {
namespace {

// Terminals that paste the PRIMARY selection with Shift+Insert and copy
// whatever is selected by themselves.
bool pastes_primary(std::string_view window_class) {
  // Each entry must also be in the list of is_terminal_class, which paste_chord consults first; a
  // class found only here would get the ordinary chord.
  static constexpr std::string_view CLASSES[] = {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode"};
  const std::string c = ascii::lower(window_class);
  return std::find(std::begin(CLASSES), std::end(CLASSES), c) != std::end(CLASSES);
}

}  // namespace

bool is_terminal_class(std::string_view window_class) {
  static constexpr std::string_view TERMINALS[] = {
      "gnome-terminal", "gnome-terminal-server", "org.gnome.console", "kgx", "konsole", "xfce4-terminal",
      "mate-terminal", "lxterminal", "qterminal", "terminator", "tilix", "kitty", "alacritty", "wezterm",
      "org.wezfurlong.wezterm", "foot", "footclient", "st-256color", "urxvt", "rxvt", "rxvt-unicode", "xterm", "uxterm",
      "terminology", "guake", "yakuake", "tilda", "ptyxis", "org.gnome.ptyxis", "com.mitchellh.ghostty", "blackbox",
      "cool-retro-term", "sakura", "roxterm", "lilyterm", "deepin-terminal", "io.elementary.terminal",
      "pantheon-terminal", "termite", "xiterm", "kermit", "contour", "rio", "org.codeberg.dnkl.foot", "warp",
      "org.kde.konsole", "org.gnome.terminal"};
  // The whole class is compared after lowering, so list entries must be in lower case and a longer
  // name such as "foot-extra" does not match "foot".
  const std::string c = ascii::lower(window_class);
  return std::find(std::begin(TERMINALS), std::end(TERMINALS), c) != std::end(TERMINALS);
}

std::optional<PasteChord> paste_chord(uint16_t virtual_key, uint64_t flags, std::string_view window_class) {
  uint32_t key = 0;
  std::string key_name;
  switch (virtual_key) {
    case key_code::C: key = keysym::C; key_name = "C"; break;
    case key_code::V: key = keysym::V; key_name = "V"; break;
    default: return std::nullopt;
  }
  // Only COMMAND is translated for terminals. A plain CONTROL with C falls through and stays
  // Ctrl+C there.
  const bool shortcut = (flags & key_flag::COMMAND) != 0;
  if (shortcut && is_terminal_class(window_class)) {
    if (pastes_primary(window_class)) {
      if (virtual_key != key_code::V) return std::nullopt;
      return PasteChord{keysym::INSERT, {keysym::SHIFT_L}, "Shift+Insert", true};
    }
    // Other modifiers in flags are ignored in this branch, as the terminal's chord is fixed.
    return PasteChord{key, {keysym::CONTROL_L, keysym::SHIFT_L}, "Ctrl+Shift+" + key_name, false};
  }
  PasteChord out{key, {}, "", false};
  // COMMAND and CONTROL both map to the one Control key, pressed once even if both are set.
  // COMMAND and SHIFT with V in a non-terminal gives CONTROL_L, SHIFT_L and the name
  // "Ctrl+Shift+V".
  if (flags & (key_flag::COMMAND | key_flag::CONTROL)) {
    out.modifiers.push_back(keysym::CONTROL_L);
    out.name += "Ctrl+";
  }
  if (flags & key_flag::OPTION) {
    out.modifiers.push_back(keysym::ALT_L);
    out.name += "Alt+";
  }
  if (flags & key_flag::SHIFT) {
    out.modifiers.push_back(keysym::SHIFT_L);
    out.name += "Shift+";
  }
  out.name += key_name;
  return out;
}

std::optional<PasteChord> HeldChords::take(const KeyStroke& stroke, const std::function<std::string()>& target_class,
                                           std::string* window_class) {
  if (!stroke.down) {
    std::lock_guard lock(mutex_);
    auto it = chords_.find(stroke.virtual_key);
    if (it == chords_.end()) return std::nullopt;
    // The entry stays in the map after key up, so name() can still describe the stroke; the next
    // key down of that key replaces or erases it. `window_class` is left untouched on this path.
    return it->second;
  }
  std::string target;
  // Called before the mutex is taken, so a slow window query does not hold up other threads.
  // Without COMMAND the class stays empty, which matches no terminal.
  if ((stroke.flags & key_flag::COMMAND) && target_class) target = target_class();
  auto chord = paste_chord(stroke.virtual_key, stroke.flags, target);
  if (window_class) *window_class = target;
  std::lock_guard lock(mutex_);
  if (chord) {
    chords_[stroke.virtual_key] = *chord;
  } else {
    // Drops the chord of an earlier press; otherwise the coming key up would release keys that
    // this press did not send.
    chords_.erase(stroke.virtual_key);
  }
  return chord;
}

std::string HeldChords::name(const KeyStroke& stroke) const {
  {
    std::lock_guard lock(mutex_);
    if (auto it = chords_.find(stroke.virtual_key); it != chords_.end()) return it->second.name;
  }
  // With no chord kept, the name is worked out for an empty class, so a COMMAND V reads "Ctrl+V"
  // whatever the window is.
  if (auto generic = paste_chord(stroke.virtual_key, stroke.flags, "")) return generic->name;
  return "";
}

}  // namespace platform
