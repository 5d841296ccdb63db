/*
 * Types paste chords as a keyboard of the program's own. `virtual_keyboard` compiles a US keymap,
 * hands it to the compositor in a memory file and checks with a round trip that the keyboard was
 * accepted; that uses the display directly, so it must come before `Loop::start`. Afterwards
 * `VirtualKeyboard::post` turns a key stroke into a chord and sends its events as one task on the
 * loop's thread, with key codes and modifier masks from the shared, unchanging `Keymap`.
 */
#include "platform/wayland/virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/paste_chord.h"
#include "platform/wayland/loop.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace platform::wayland {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t KEY_RELEASED = 0;  // wl_keyboard.key_state
constexpr uint32_t KEY_PRESSED = 1;
constexpr std::chrono::milliseconds POST_LIMIT = 1000ms;

// The keymap the keyboard announces, with what the program needs of it.
struct Keymap {
  std::string text;
  std::map<uint32_t, uint32_t> evdev_of;    // keysym -> evdev key code
  std::map<uint32_t, uint32_t> modifier_of;  // modifier keysym -> its mask
};

// Finds each wanted symbol by walking the key codes upwards and reading the first layout at its
// lowest level, so a key counts by what it gives without Shift; the first code that gives a symbol
// keeps it. Fails unless all six symbols are found.
std::optional<Keymap> us_keymap(std::string* why_not) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) {
    if (why_not) *why_not = "xkbcommon has no context";
    return std::nullopt;
  }
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) {
    xkb_context_unref(context);
    if (why_not) *why_not = "no US keymap could be made (is the keyboard data, xkb-data, installed?)";
    return std::nullopt;
  }
  Keymap out;
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  out.text = text != nullptr ? text : "";
  std::free(text);
  const uint32_t wanted[] = {keysym::C, keysym::V, keysym::INSERT, keysym::SHIFT_L, keysym::CONTROL_L, keysym::ALT_L};
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i) {
      for (uint32_t w : wanted) {
        // XKB key codes are the evdev ones plus 8: left Control is 37 here and 29 in evdev. Codes
        // below 8 are skipped, as the unsigned subtraction would wrap.
        if (syms[i] == w && !out.evdev_of.count(w) && code >= 8) out.evdev_of[w] = code - 8;
      }
    }
  }
  const auto mask = [&](const char* name) -> uint32_t {
    const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
    // A modifier's mask is the bit at its index: index 2 gives 1 << 2 = 4. One the keymap lacks
    // gets 0 and changes no announced state.
    return i == XKB_MOD_INVALID ? 0 : (1u << i);
  };
  out.modifier_of[keysym::SHIFT_L] = mask(XKB_MOD_NAME_SHIFT);
  out.modifier_of[keysym::CONTROL_L] = mask(XKB_MOD_NAME_CTRL);
  out.modifier_of[keysym::ALT_L] = mask(XKB_MOD_NAME_ALT);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  // The `at` lookups in `post` throw for a missing symbol, so a chord that uses a new one needs it
  // in `wanted`, and a new modifier needs its mask above.
  for (uint32_t w : wanted) {
    if (!out.evdev_of.count(w)) {
      if (why_not) *why_not = "the US keymap lacks a key the program types";
      return std::nullopt;
    }
  }
  return out;
}

// The keymap in a sealed memory file, as the protocol takes it.
int keymap_file(const std::string& text) {
  // Seals can be added only to a file created with MFD_ALLOW_SEALING, and F_SEAL_WRITE bars
  // further writing, so the text goes in first. The caller closes the descriptor.
  const int fd = ::memfd_create("sorvane-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const size_t size = text.size() + 1;  // with its terminating NUL
  size_t off = 0;
  while (off < size) {
    const ssize_t n = ::write(fd, text.c_str() + off, size - off);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    off += static_cast<size_t>(n);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  return fd;
}

uint32_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 5 s and 250,000,000 ns give 5250. The cast keeps the low 32 bits, so the value wraps about
  // every 49.7 days.
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

class VirtualKeyboard final : public KeyEvents {
 public:
  VirtualKeyboard(std::shared_ptr<Loop> loop, zwp_virtual_keyboard_v1* keyboard, Keymap keymap,
                  std::function<std::string()> target_class)
      : loop_(std::move(loop)),
        keyboard_(keyboard),
        keymap_(std::make_shared<const Keymap>(std::move(keymap))),
        target_class_(std::move(target_class)) {}

  ~VirtualKeyboard() override {
    // Captures the proxy and not `this`, which may be gone by the time the task runs.
    loop_->post([keyboard = keyboard_](wl_display* d) {
      zwp_virtual_keyboard_v1_destroy(keyboard);
      wl_display_flush(d);
    });
  }

  common::Status post(const KeyStroke& stroke) override {
    std::string window_class;
    std::optional<PasteChord> chord = held_.take(stroke, target_class_, &window_class);
    if (!chord) {
      if (paste_chord(stroke.virtual_key, 0, "")) {
        return common::Error("key_event_failed", "virtual keyboard: " + window_class + " has no key for this");
      }
      return common::Error("key_event_failed", "virtual keyboard: no key for code " + std::to_string(stroke.virtual_key));
    }
    if (chord->primary) {
      return common::Error("key_event_failed", "virtual keyboard: " + window_class + " pastes only its primary selection");
    }
    const bool down = stroke.down;
    // Everything is captured by value: after POST_LIMIT `post` returns, yet the task may still run
    // and send its keys.
    auto sent = loop_->run([keyboard = keyboard_, keymap = keymap_, chord = *chord, down](wl_display* d) {
      uint32_t mods = 0;
      const auto press = [&](uint32_t sym, bool pressed) {
        zwp_virtual_keyboard_v1_key(keyboard, now_ms(), keymap->evdev_of.at(sym), pressed ? KEY_PRESSED : KEY_RELEASED);
      };
      if (down) {
        // Each modifier key is followed by the state it leads to: for Control (4) then Shift (1),
        // `mods` goes 0, 4, 5 before the key itself goes down.
        for (uint32_t m : chord.modifiers) {
          press(m, true);
          mods |= keymap->modifier_of.at(m);
          zwp_virtual_keyboard_v1_modifiers(keyboard, mods, 0, 0, 0);
        }
        press(chord.key, true);
      } else {
        // Key up is a separate task, so the full state is rebuilt first; the modifiers then leave
        // in reverse, 5, 4, 0 in the same example.
        for (uint32_t m : chord.modifiers) mods |= keymap->modifier_of.at(m);
        press(chord.key, false);
        for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) {
          press(*it, false);
          mods &= ~keymap->modifier_of.at(*it);
          zwp_virtual_keyboard_v1_modifiers(keyboard, mods, 0, 0, 0);
        }
      }
      // EAGAIN still counts as sent: the requests stay in the client's buffer and `serve` flushes
      // them when the socket has room.
      return wl_display_flush(d) >= 0 || errno == EAGAIN;
    }, POST_LIMIT);
    if (!sent) return common::Error("key_event_failed", "virtual keyboard: the compositor did not take the keys");
    if (!*sent) return common::Error("key_event_failed", "virtual keyboard: the compositor connection failed");
    return common::ok_status();
  }

  std::string method() const override { return "the virtual keyboard"; }

  std::string chord(const KeyStroke& stroke) const override {
    const std::string name = held_.name(stroke);
    return name.empty() ? KeyEvents::chord(stroke) : name;
  }

 private:
  const std::shared_ptr<Loop> loop_;
  zwp_virtual_keyboard_v1* const keyboard_;
  const std::shared_ptr<const Keymap> keymap_;
  const std::function<std::string()> target_class_;
  HeldChords held_;
};

}  // namespace

std::shared_ptr<KeyEvents> virtual_keyboard(std::shared_ptr<Loop> loop, wl_registry* registry, uint32_t name,
                                            wl_seat* seat, std::function<std::string()> target_class,
                                            std::string* why_not) {
  auto keymap = us_keymap(why_not);
  if (!keymap) return nullptr;
  const int fd = keymap_file(keymap->text);
  if (fd < 0) {
    if (why_not) *why_not = std::string("the keymap's file: ") + std::strerror(errno);
    return nullptr;
  }
  auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  // The size counts the terminating NUL that `keymap_file` wrote. libwayland duplicates the
  // descriptor while queuing the request, so ours can be closed before the round trip.
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<uint32_t>(keymap->text.size() + 1));
  ::close(fd);
  // A refusal arrives as a protocol error, which shows only after the compositor has worked
  // through the requests.
  wl_display_roundtrip(loop->display());
  if (wl_display_get_error(loop->display()) != 0) {
    if (why_not) *why_not = "the compositor refused a virtual keyboard";
    return nullptr;
  }
  return std::make_shared<VirtualKeyboard>(std::move(loop), keyboard, std::move(*keymap), std::move(target_class));
}

}  // namespace platform::wayland
