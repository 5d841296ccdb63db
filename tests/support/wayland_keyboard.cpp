/*
 * Types on a Wayland compositor through its virtual keyboard protocol. The constructor connects,
 * binds the globals it needs, compiles a keymap and hands it over; a check that fails leaves its
 * reason in `why`, which makes ok() false and press and release refuse. Those two share send_key,
 * which finds the keycode for a keysym name, sends it, then sends the modifiers that result. One
 * xkb keymap serves both the lookup and the compositor, so both sides read a keycode alike.
 */
#include "support/wayland_keyboard.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace testkit {

struct WaylandKeyboard::State {
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  std::string why;
};

namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* state = static_cast<std::pair<wl_seat**, zwp_virtual_keyboard_manager_v1**>*>(data);
  if (std::strcmp(interface, "wl_seat") == 0 && *state->first == nullptr) {
    *state->first = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, "zwp_virtual_keyboard_manager_v1") == 0) {
    *state->second = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener REGISTRY{&on_global, &on_global_remove};

// Monotonic milliseconds for event times: 12 s and 345,678,901 ns give 12345. The cast to 32 bits
// wraps about every 49.7 days.
uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

}  // namespace

WaylandKeyboard::WaylandKeyboard(const std::string& display) : s_(std::make_unique<State>()) {
  s_->display = wl_display_connect(display.c_str());
  if (!s_->display) {
    s_->why = "no Wayland display at " + display;
    return;
  }
  std::pair<wl_seat**, zwp_virtual_keyboard_manager_v1**> found{&s_->seat, &s_->manager};
  wl_registry* registry = wl_display_get_registry(s_->display);
  wl_registry_add_listener(registry, &REGISTRY, &found);
  // Globals arrive as events, so seat and manager are filled in only once this round trip has
  // dispatched them to on_global.
  wl_display_roundtrip(s_->display);
  if (!s_->seat || !s_->manager) {
    s_->why = "the compositor offers no seat or virtual keyboard";
    return;
  }
  s_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  s_->keymap = s_->context ? xkb_keymap_new_from_names(s_->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!s_->keymap) {
    s_->why = "no US keymap";
    return;
  }
  s_->state = xkb_state_new(s_->keymap);
  char* text = xkb_keymap_get_as_string(s_->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("testkit-keymap", MFD_CLOEXEC);
  if (write(fd, text, size) != static_cast<ssize_t>(size)) s_->why = "the keymap could not be written";
  free(text);
  s_->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s_->manager, s_->seat);
  zwp_virtual_keyboard_v1_keymap(s_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  // libwayland duplicates the descriptor when it queues the request, so this one can be closed at
  // once.
  close(fd);
  wl_display_roundtrip(s_->display);
}

WaylandKeyboard::~WaylandKeyboard() {
  if (s_->keyboard) zwp_virtual_keyboard_v1_destroy(s_->keyboard);
  // Destroying the keyboard only queues a request; the round trip delivers it before the
  // connection closes.
  if (s_->display) wl_display_roundtrip(s_->display);
  if (s_->state) xkb_state_unref(s_->state);
  if (s_->keymap) xkb_keymap_unref(s_->keymap);
  if (s_->context) xkb_context_unref(s_->context);
  if (s_->display) wl_display_disconnect(s_->display);
}

bool WaylandKeyboard::ok() const { return s_->keyboard != nullptr && s_->why.empty(); }
const std::string& WaylandKeyboard::why_not() const { return s_->why; }

namespace {

bool send_key(WaylandKeyboard::State& s, const std::string& name, bool down);

}  // namespace

bool WaylandKeyboard::press(const std::string& keysym) { return ok() && send_key(*s_, keysym, true); }
bool WaylandKeyboard::release(const std::string& keysym) { return ok() && send_key(*s_, keysym, false); }

namespace {

// Takes the first keycode that gives the keysym on the first layout with no modifier held. In the
// US keymap "a" is found, while "A" sits on the shifted level and returns false: hold Shift_L and
// press "a" for it.
bool send_key(WaylandKeyboard::State& s, const std::string& name, bool down) {
  const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (sym == XKB_KEY_NoSymbol) return false;
  xkb_keycode_t code = 0;
  for (xkb_keycode_t k = xkb_keymap_min_keycode(s.keymap); k <= xkb_keymap_max_keycode(s.keymap) && code == 0; ++k) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(s.keymap, k, 0, 0, &syms);
    for (int i = 0; i < n; ++i) {
      if (syms[i] == sym) code = k;
    }
  }
  // XKB keycodes are evdev codes plus 8, and the protocol takes the evdev code: space is 65 here
  // and goes out as 57. A code of 0, no match, stops here before the subtraction could wrap.
  if (code < 8) return false;
  zwp_virtual_keyboard_v1_key(s.keyboard, now_ms(), code - 8, down ? 1 : 0);
  // The client reports modifiers itself: once Alt_L is down the updated state has Alt depressed,
  // and sending that now makes the next key count as pressed with Alt.
  xkb_state_update_key(s.state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(s.keyboard, xkb_state_serialize_mods(s.state, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(s.state, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(s.state, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(s.state, XKB_STATE_LAYOUT_EFFECTIVE));
  return wl_display_roundtrip(s.display) >= 0;
}

}  // namespace

}  // namespace testkit
