#include "platform/linux/x11_global_shortcuts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// XCB's XKB header names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/shortcut_names.h"

namespace platform {

namespace {

// The X keysyms of the named keys (X11/keysymdef.h values).
const std::map<std::string_view, uint32_t>& named_keysyms() {
  static const std::map<std::string_view, uint32_t> table = {
      {"Space", 0x0020},      {"Enter", 0xff0d},        {"Tab", 0xff09},          {"Escape", 0xff1b},
      {"Backspace", 0xff08},  {"Delete", 0xffff},       {"ArrowUp", 0xff52},      {"ArrowDown", 0xff54},
      {"ArrowLeft", 0xff51},  {"ArrowRight", 0xff53},   {"Home", 0xff50},         {"End", 0xff57},
      {"PageUp", 0xff55},     {"PageDown", 0xff56},     {"Comma", 0x002c},        {"Period", 0x002e},
      {"Slash", 0x002f},      {"Semicolon", 0x003b},    {"Quote", 0x0027},        {"BracketLeft", 0x005b},
      {"BracketRight", 0x005d}, {"Backslash", 0x005c},  {"Minus", 0x002d},        {"Equal", 0x003d},
      {"Backquote", 0x0060},
  };
  return table;
}

uint16_t x_modifiers(uint32_t modifiers) {
  uint16_t m = 0;
  if (modifiers & SHORTCUT_COMMAND) m |= XCB_MOD_MASK_4;
  if (modifiers & SHORTCUT_OPTION) m |= XCB_MOD_MASK_1;
  if (modifiers & SHORTCUT_SHIFT) m |= XCB_MOD_MASK_SHIFT;
  if (modifiers & SHORTCUT_CONTROL) m |= XCB_MOD_MASK_CONTROL;
  return m;
}

// Caps Lock and Num Lock (Mod2 on every common layout).
constexpr uint16_t LOCKS[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr uint16_t RELEVANT = XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL;

struct Grab {
  Shortcut shortcut;
  std::vector<xcb_keycode_t> keycodes;  // every keycode that types the key
  uint16_t modifiers = 0;
  ShortcutHandler handler;
  bool down = false;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(xcb_connection_t* c, int wake_fd) : c_(c), wake_fd_(wake_fd) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    symbols_ = xcb_key_symbols_alloc(c_);
    // A held key repeats as presses alone (XKB's detectable auto-repeat), so
    // every release is the key let go. Without XKB the display sends
    // release-press pairs, told apart in loop() as well as one can.
    free(xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr));
    free(xcb_xkb_per_client_flags_reply(
        c_,
        xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr));
    thread_ = std::thread([this] { loop(); });
  }

  ~X11GlobalShortcuts() override {
    stop_.store(true);
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
    ::close(wake_fd_);
  }

  common::Result<Shortcut> parse(std::string_view text) const override { return parse_shortcut(text); }

  common::Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    for (const auto& g : grabs_) {
      if (g.shortcut == shortcut) {
        return common::Error("already_registered", desktop_text(shortcut) + " is already registered.");
      }
    }
    Grab grab{shortcut, keycodes_of(shortcut), x_modifiers(shortcut.modifiers), std::move(handler)};
    if (grab.keycodes.empty()) {
      return common::Error("invalid_shortcut", desktop_text(shortcut) + " has no key on this keyboard layout.");
    }
    switch (grab_all(grab.keycodes, grab.modifiers)) {
      case GrabOutcome::Made: break;
      case GrabOutcome::Taken:
        return common::Error("shortcut_taken", desktop_text(shortcut) + " is already used by another application.");
      case GrabOutcome::Failed:
        return common::Error("shortcut_taken", desktop_text(shortcut) + " could not be registered with the display.");
    }
    grabs_.push_back(std::move(grab));
    return common::ok_status();
  }

  bool held_elsewhere(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    for (const auto& g : grabs_) {
      if (g.shortcut == shortcut) return false;
    }
    const auto keycodes = keycodes_of(shortcut);
    if (keycodes.empty()) return false;
    // A grab of our own for a moment: the display refuses it while another
    // client holds any of the combination's keys.
    const uint16_t modifiers = x_modifiers(shortcut.modifiers);
    const GrabOutcome outcome = grab_all(keycodes, modifiers);
    if (outcome == GrabOutcome::Made) {
      for (xcb_keycode_t k : keycodes) {
        for (uint16_t locks : LOCKS) xcb_ungrab_key(c_, k, root_, modifiers | locks);
      }
      xcb_flush(c_);
    }
    return outcome == GrabOutcome::Taken;
  }

  common::Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->shortcut != shortcut) continue;
      for (xcb_keycode_t k : it->keycodes) {
        for (uint16_t locks : LOCKS) xcb_ungrab_key(c_, k, root_, it->modifiers | locks);
      }
      // A round trip: when this returns the display has let the keys go, so
      // another client (or we again) can take them at once.
      free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      grabs_.erase(it);
      return common::ok_status();
    }
    return common::Error("not_registered", desktop_text(shortcut) + " is not registered.");
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    for (const auto& g : grabs_) {
      if (g.shortcut == shortcut) return true;
    }
    return false;
  }

  std::vector<Shortcut> registered() const override {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> out;
    for (const auto& g : grabs_) out.push_back(g.shortcut);
    return out;
  }

 private:
  enum class GrabOutcome { Made, Taken, Failed };

  // Every keycode that types the shortcut's key. With mutex_ held.
  std::vector<xcb_keycode_t> keycodes_of(const Shortcut& shortcut) {
    const uint32_t keysym = keysym_for_key(shortcut.key);
    xcb_keycode_t* codes = keysym == 0 ? nullptr : xcb_key_symbols_get_keycode(symbols_, keysym);
    std::vector<xcb_keycode_t> out;
    for (xcb_keycode_t* k = codes; k != nullptr && *k != XCB_NO_SYMBOL; ++k) out.push_back(*k);
    free(codes);
    return out;
  }

  // Grabs the keys with the modifiers under every lock combination. Every
  // grab is checked; the first refusal undoes the ones made. With mutex_ held.
  GrabOutcome grab_all(const std::vector<xcb_keycode_t>& keycodes, uint16_t modifiers) {
    std::vector<std::pair<xcb_keycode_t, uint16_t>> made;
    for (xcb_keycode_t k : keycodes) {
      for (uint16_t locks : LOCKS) {
        const uint16_t m = modifiers | locks;
        auto cookie = xcb_grab_key_checked(c_, 1, root_, m, k, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
          const bool taken = e->error_code == XCB_ACCESS;
          free(e);
          for (auto [kk, mm] : made) xcb_ungrab_key(c_, kk, root_, mm);
          xcb_flush(c_);
          return taken ? GrabOutcome::Taken : GrabOutcome::Failed;
        }
        made.emplace_back(k, m);
      }
    }
    xcb_flush(c_);
    return GrabOutcome::Made;
  }

  // The handler to call for a key event, and the state it reports; nothing
  // for a repeat or a key of no grab. With mutex_ held.
  std::optional<std::pair<ShortcutHandler, Shortcut>> match(xcb_keycode_t key, uint16_t state, bool press) {
    for (auto& g : grabs_) {
      bool ours = false;
      for (xcb_keycode_t k : g.keycodes) ours = ours || k == key;
      if (!ours) continue;
      if (press) {
        // Another grab may hold the same key with other modifiers.
        if ((state & RELEVANT) != g.modifiers) continue;
        if (g.down) return std::nullopt;
        g.down = true;
        return std::make_pair(g.handler, g.shortcut);
      }
      // A release counts for the grab that saw the press, whatever the
      // modifiers are by now (they may have been let go first).
      if (!g.down) continue;
      g.down = false;
      return std::make_pair(g.handler, g.shortcut);
    }
    return std::nullopt;
  }

  void deliver(xcb_keycode_t key, uint16_t state, bool press) {
    std::optional<std::pair<ShortcutHandler, Shortcut>> hit;
    {
      std::lock_guard lock(mutex_);
      hit = match(key, state, press);
    }
    // The handler runs without the lock: it may ask what is registered.
    if (hit && hit->first) hit->first(hit->second, press ? ShortcutState::Pressed : ShortcutState::Released);
  }

  void loop() {
    const int xfd = xcb_get_file_descriptor(c_);
    xcb_generic_event_t* held = nullptr;  // an event read ahead while telling a repeat
    while (!stop_.load()) {
      xcb_generic_event_t* ev = held != nullptr ? held : xcb_poll_for_event(c_);
      held = nullptr;
      if (ev == nullptr) {
        if (xcb_connection_has_error(c_)) return;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        ::poll(fds, 2, 1000);
        continue;
      }
      const uint8_t type = ev->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        deliver(k->detail, k->state, true);
      } else if (type == XCB_KEY_RELEASE) {
        auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev);
        // Auto-repeat sends a release and a press of the same key at the
        // same time: that pair is not a release.
        xcb_generic_event_t* next = xcb_poll_for_queued_event(c_);
        if (next != nullptr && (next->response_type & 0x7f) == XCB_KEY_PRESS &&
            reinterpret_cast<xcb_key_press_event_t*>(next)->detail == k->detail &&
            reinterpret_cast<xcb_key_press_event_t*>(next)->time == k->time) {
          free(next);
        } else {
          deliver(k->detail, k->state, false);
          held = next;
        }
      } else if (type == XCB_MAPPING_NOTIFY) {
        std::lock_guard lock(mutex_);
        xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
      }
      free(ev);
    }
    free(held);
  }

  xcb_connection_t* const c_;
  const int wake_fd_;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  mutable std::mutex mutex_;  // grabs_, symbols_ and requests on c_ from callers
  std::vector<Grab> grabs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

uint32_t keysym_for_key(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 'a');
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c);
    return 0;
  }
  if (auto it = named_keysyms().find(key); it != named_keysyms().end()) return it->second;
  if (key.size() >= 2 && key[0] == 'F') {
    const int n = std::atoi(std::string(key.substr(1)).c_str());
    if (n >= 1 && n <= 24) return 0xffbe + static_cast<uint32_t>(n - 1);  // XK_F1 ...
  }
  return 0;
}

std::shared_ptr<GlobalShortcuts> x11_global_shortcuts(std::string* why_not) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    if (why_not) *why_not = "DISPLAY is not set";
    return nullptr;
  }
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    if (why_not) *why_not = std::string("the display ") + display + " did not answer";
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    xcb_disconnect(c);
    if (why_not) *why_not = std::string("no event descriptor: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<X11GlobalShortcuts>(c, wake);
}

}  // namespace platform
