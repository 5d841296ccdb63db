// Synthetic key strokes, posted where the system's own keyboard events enter
// (the focused application receives them as typed).
//
//   auto& keys = app.desktop().key_events();
//   auto down = keys.post({platform::key_code::V, platform::key_flag::COMMAND, /*down=*/true});
//   if (!down) log(down.error().message);   // the step that failed: "keydown alloc"
//
// A modifier is carried by the flags of the key's own events; no event is
// posted for the modifier key itself. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace platform {

// Virtual key codes of the keys the program types.
namespace key_code {
inline constexpr uint16_t C = 8;
inline constexpr uint16_t V = 9;
}  // namespace key_code

// Modifier flags of a key event.
namespace key_flag {
inline constexpr uint64_t SHIFT = 0x20000;
inline constexpr uint64_t CONTROL = 0x40000;
inline constexpr uint64_t OPTION = 0x80000;
inline constexpr uint64_t COMMAND = 0x100000;
}  // namespace key_flag

struct KeyStroke {
  uint16_t virtual_key = 0;
  uint64_t flags = 0;
  bool down = true;  // key down; false: key up
  bool operator==(const KeyStroke&) const = default;
};

// Simulated on this platform (platform/sim/key_events_sim.h).
class KeyEvents {
 public:
  virtual ~KeyEvents() = default;
  // Posts one key event. Error code "key_event_failed" whose message names the
  // step that failed ("CGEventSource", "keydown alloc", "keyup alloc"); nothing
  // was posted then.
  virtual common::Status post(const KeyStroke& stroke) = 0;
  // How the events are posted, for log lines ("CGEvent").
  virtual std::string method() const = 0;
  // The keys `stroke` went out as (or goes out as), for log lines: "Cmd+V"
  // here; a desktop that types a chord of its own for the target in front
  // names that ("Ctrl+Shift+V", "Shift+Insert").
  virtual std::string chord(const KeyStroke& stroke) const {
    std::string out;
    if (stroke.flags & key_flag::CONTROL) out += "Ctrl+";
    if (stroke.flags & key_flag::OPTION) out += "Option+";
    if (stroke.flags & key_flag::SHIFT) out += "Shift+";
    if (stroke.flags & key_flag::COMMAND) out += "Cmd+";
    return out + (stroke.virtual_key == key_code::C ? "C" : stroke.virtual_key == key_code::V ? "V" : "?");
  }
};

}  // namespace platform
