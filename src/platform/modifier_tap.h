// The modifier-key watcher: a listen-only view of every change of the held
// modifier keys (Command, Option, Shift, Control on either side, Fn, Caps
// Lock), whichever application is in front. Global shortcuts cannot see a
// modifier alone, nor which side of a pair is down; this can.
//
//   auto& taps = app.desktop().modifier_tap();
//   auto tap = taps.create([](uint16_t key_code, uint64_t flags) { ... });
//   if (!tap) return tap.error();                  // "tap_refused": the system said no
//   std::thread([t = *tap] { t->run(); }).detach(); // blocks until stop()
//   (*tap)->stop();                                 // any thread, any time, more than once
//
// Events are the desktop's flags-changed events: the key code of the modifier
// key that changed (54-63, see below) and the modifier flags after the change.
// The handler runs on the thread that called run(), one event at a time, and
// never changes or swallows an event. On an X11 desktop:
// platform/linux/x11_modifier_tap.h; simulated: platform/sim/modifier_tap_sim.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"

namespace platform {

// Key codes of the modifier keys.
enum ModifierKeyCode : uint16_t {
  KEY_RIGHT_COMMAND = 54,
  KEY_LEFT_COMMAND = 55,
  KEY_LEFT_SHIFT = 56,
  KEY_CAPS_LOCK = 57,
  KEY_LEFT_OPTION = 58,
  KEY_LEFT_CONTROL = 59,
  KEY_RIGHT_SHIFT = 60,
  KEY_RIGHT_OPTION = 61,
  KEY_RIGHT_CONTROL = 62,
  KEY_FN = 63,
};

// Bits of the flags: set while at least one key of the kind is down (Caps
// Lock: while caps lock is on).
enum ModifierFlag : uint64_t {
  FLAG_CAPS_LOCK = 0x10000,
  FLAG_SHIFT = 0x20000,
  FLAG_CONTROL = 0x40000,
  FLAG_OPTION = 0x80000,
  FLAG_COMMAND = 0x100000,
  FLAG_FN = 0x800000,
};

using ModifierEventHandler = std::function<void(uint16_t key_code, uint64_t flags)>;

// One watcher. run() and stop() may race: a stop that comes first makes the
// later run() return at once.
class ModifierTapSession {
 public:
  virtual ~ModifierTapSession() = default;
  // Delivers events to the handler on this thread until stop().
  virtual void run() = 0;
  virtual void stop() = 0;
};

class ModifierTap {
 public:
  virtual ~ModifierTap() = default;
  // Fails with "tap_refused" when the system refuses to watch the keyboard
  // (the program is not allowed to).
  virtual common::Result<std::shared_ptr<ModifierTapSession>> create(ModifierEventHandler handler) = 0;
};

}  // namespace platform
