// The keys that paste (or copy) in an application, told by its window class
// (X11's WM_CLASS, a Wayland application id): Control+V for most, and the
// chord a terminal binds by default: Control+Shift+V and Control+Shift+C for
// most; Shift+Insert for xterm and the rxvt family, which paste the PRIMARY
// selection and have no copy key at all (a copy fails there rather than type
// Control+C, which would interrupt the terminal's program). Keys are named by
// their keysyms, which X11 and xkbcommon share.
//
//   auto chord = platform::paste_chord(key_code::V, key_flag::COMMAND, "foot");   // Ctrl+Shift+V
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_events.h"

namespace platform {

namespace keysym {
inline constexpr uint32_t C = 0x0063;
inline constexpr uint32_t V = 0x0076;
inline constexpr uint32_t INSERT = 0xff63;
inline constexpr uint32_t SHIFT_L = 0xffe1;
inline constexpr uint32_t CONTROL_L = 0xffe3;
inline constexpr uint32_t ALT_L = 0xffe9;
}  // namespace keysym

// Whether a window class (WM_CLASS or application id, any case) is a terminal emulator's.
bool is_terminal_class(std::string_view window_class);

// How a key of the program is typed into a window of a class.
struct PasteChord {
  uint32_t key = 0;                 // the key's keysym
  std::vector<uint32_t> modifiers;  // keysyms held around it, in pressing order
  std::string name;                 // "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert"
  bool primary = false;             // the target pastes the PRIMARY selection
  bool operator==(const PasteChord&) const = default;
};

// Nothing for a key the program never types, or one the class has no chord
// for (a copy in xterm).
std::optional<PasteChord> paste_chord(uint16_t virtual_key, uint64_t flags, std::string_view window_class);

// The chord each key went down as, so that it comes up as the same keys.
// Any thread.
class HeldChords {
 public:
  // At key down, the chord for the class `target_class` names then (asked
  // only for the shortcut modifier's keys), kept; at key up, the one kept.
  // Nothing when there is none; `window_class` gets the class asked.
  std::optional<PasteChord> take(const KeyStroke& stroke, const std::function<std::string()>& target_class,
                                 std::string* window_class);
  // The keys `stroke` went out as, for log lines (KeyEvents::chord).
  std::string name(const KeyStroke& stroke) const;

 private:
  mutable std::mutex mutex_;
  std::map<uint16_t, PasteChord> chords_;  // guarded by mutex_
};

}  // namespace platform
