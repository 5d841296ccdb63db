#include "platform/linux/x11_key_events.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include "platform/linux/x11_properties.h"
#include "platform/linux/x11_workspace.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macro for its own return type would hide common::Status below.
#undef Status

namespace platform {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The keysym of the program's virtual key codes; 0 for one it does not type.
KeySym keysym_of(uint16_t virtual_key) {
  switch (virtual_key) {
    case key_code::C: return XK_c;
    case key_code::V: return XK_v;
    default: return 0;
  }
}

std::vector<KeySym> modifier_keys(uint64_t flags) {
  std::vector<KeySym> out;
  if (flags & (key_flag::COMMAND | key_flag::CONTROL)) out.push_back(XK_Control_L);
  if (flags & key_flag::OPTION) out.push_back(XK_Alt_L);
  if (flags & key_flag::SHIFT) out.push_back(XK_Shift_L);
  return out;
}

class X11KeyEvents final : public KeyEvents {
 public:
  explicit X11KeyEvents(std::shared_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}

  common::Status post(const KeyStroke& stroke) override {
    const KeySym sym = keysym_of(stroke.virtual_key);
    if (sym == 0) return common::Error("key_event_failed", "XTest: no key for code " + std::to_string(stroke.virtual_key));
    uint64_t flags = stroke.flags;
    // A paste into a terminal: its own chord. Decided at the key's going
    // down and kept for its coming up, so the two always match.
    if (stroke.virtual_key == key_code::V && (flags & key_flag::COMMAND)) {
      if (stroke.down) {
        auto active = x11_active_window(*connection_);
        terminal_paste_ = active && is_terminal_class(active->application.name);
      }
      if (terminal_paste_) flags |= key_flag::SHIFT;
    }
    const auto mods = modifier_keys(flags);
    return connection_->with([&](Display* d) -> common::Status {
      const KeyCode key = XKeysymToKeycode(d, sym);
      if (key == 0) return common::Error("key_event_failed", "XTest: the keyboard layout has no such key");
      if (stroke.down) {
        for (KeySym m : mods) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, CurrentTime);
        XTestFakeKeyEvent(d, key, True, CurrentTime);
      } else {
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
          XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
        }
      }
      XSync(d, False);
      return common::ok_status();
    });
  }

  std::string method() const override { return "XTest"; }

 private:
  const std::shared_ptr<x11::Connection> connection_;
  std::atomic<bool> terminal_paste_{false};
};

}  // namespace

bool is_terminal_class(std::string_view window_class) {
  static constexpr std::string_view TERMINALS[] = {
      "gnome-terminal", "gnome-terminal-server", "org.gnome.console", "kgx", "konsole", "xfce4-terminal",
      "mate-terminal", "lxterminal", "qterminal", "terminator", "tilix", "kitty", "alacritty", "wezterm",
      "org.wezfurlong.wezterm", "foot", "st-256color", "urxvt", "rxvt", "xterm", "uxterm", "terminology",
      "guake", "yakuake", "tilda", "ptyxis", "com.mitchellh.ghostty", "blackbox", "cool-retro-term"};
  const std::string c = lower(window_class);
  return std::find(std::begin(TERMINALS), std::end(TERMINALS), c) != std::end(TERMINALS);
}

std::shared_ptr<KeyEvents> x11_key_events(std::shared_ptr<x11::Connection> connection, std::string* why_not) {
  const bool has_xtest = connection->with([](Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor) != 0;
  });
  if (!has_xtest) {
    if (why_not) *why_not = "the display has no XTEST extension";
    return nullptr;
  }
  return std::make_shared<X11KeyEvents>(std::move(connection));
}

}  // namespace platform
