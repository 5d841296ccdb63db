#include "platform/linux/x11_modifier_tap.h"

#include <X11/keysym.h>

#include <array>
#include <mutex>

#include "platform/linux/x11_raw_keys.h"

namespace platform {

namespace {

// The flag a modifier key sets while held (Caps Lock: see below).
uint64_t flag_of(uint16_t key_code) {
  switch (key_code) {
    case KEY_LEFT_COMMAND:
    case KEY_RIGHT_COMMAND: return FLAG_COMMAND;
    case KEY_LEFT_OPTION:
    case KEY_RIGHT_OPTION: return FLAG_OPTION;
    case KEY_LEFT_SHIFT:
    case KEY_RIGHT_SHIFT: return FLAG_SHIFT;
    case KEY_LEFT_CONTROL:
    case KEY_RIGHT_CONTROL: return FLAG_CONTROL;
    default: return 0;
  }
}

class X11ModifierTapSession final : public ModifierTapSession {
 public:
  X11ModifierTapSession(std::unique_ptr<x11::RawKeys> keys, ModifierEventHandler handler)
      : keys_(std::move(keys)), handler_(std::move(handler)) {}

  void run() override {
    std::lock_guard once(running_);
    // Keys already held when the watch began count as held.
    for (uint32_t sym : keys_->held_at_open()) {
      if (auto code = modifier_key_code(sym); code && *code != KEY_CAPS_LOCK) held_[*code - KEY_RIGHT_COMMAND] = true;
    }
    caps_lock_ = keys_->caps_lock_at_open();
    keys_->run([this](const x11::RawKey& key) { on_key(key); });
  }

  void stop() override { keys_->stop(); }

 private:
  void on_key(const x11::RawKey& key) {
    const auto code = modifier_key_code(key.keysym);
    if (!code || key.repeat) return;
    if (*code == KEY_CAPS_LOCK) {
      // The lock turns over on each press; its release changes nothing.
      if (!key.down) return;
      caps_lock_ = !caps_lock_;
    } else {
      bool& held = held_[*code - KEY_RIGHT_COMMAND];
      if (held == key.down) return;  // a repeat, or a release of a press not seen
      held = key.down;
    }
    handler_(*code, flags());
  }

  uint64_t flags() const {
    uint64_t out = caps_lock_ ? uint64_t{FLAG_CAPS_LOCK} : 0;
    for (uint16_t code = KEY_RIGHT_COMMAND; code <= KEY_RIGHT_CONTROL; ++code) {
      if (held_[code - KEY_RIGHT_COMMAND]) out |= flag_of(code);
    }
    return out;
  }

  const std::unique_ptr<x11::RawKeys> keys_;
  const ModifierEventHandler handler_;
  std::mutex running_;  // run() is entered by one thread at a time
  // Only the thread inside run() touches these.
  std::array<bool, KEY_FN - KEY_RIGHT_COMMAND + 1> held_{};
  bool caps_lock_ = false;
};

class X11ModifierTap final : public ModifierTap {
 public:
  common::Result<std::shared_ptr<ModifierTapSession>> create(ModifierEventHandler handler) override {
    std::string why_not;
    auto keys = x11::RawKeys::open(&why_not);
    if (!keys) return common::Error("tap_refused", "The keyboard cannot be watched: " + why_not);
    return std::shared_ptr<ModifierTapSession>(std::make_shared<X11ModifierTapSession>(std::move(keys), std::move(handler)));
  }
};

}  // namespace

std::optional<uint16_t> modifier_key_code(uint32_t keysym) {
  switch (keysym) {
    case XK_Super_R: return KEY_RIGHT_COMMAND;
    case XK_Super_L: return KEY_LEFT_COMMAND;
    case XK_Shift_L: return KEY_LEFT_SHIFT;
    case XK_Caps_Lock: return KEY_CAPS_LOCK;
    case XK_Alt_L: return KEY_LEFT_OPTION;
    case XK_Control_L: return KEY_LEFT_CONTROL;
    case XK_Shift_R: return KEY_RIGHT_SHIFT;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return KEY_RIGHT_OPTION;
    case XK_Control_R: return KEY_RIGHT_CONTROL;
    default: return std::nullopt;
  }
}

std::shared_ptr<ModifierTap> x11_modifier_tap(std::string* why_not) {
  // One trial watch: the display answers and has raw events.
  if (!x11::RawKeys::open(why_not)) return nullptr;
  return std::make_shared<X11ModifierTap>();
}

}  // namespace platform
