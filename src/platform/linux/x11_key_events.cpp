#include "platform/linux/x11_key_events.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/linux/x11_properties.h"
#include "platform/linux/x11_workspace.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macro for its own return type would hide common::Status below.
#undef Status

namespace platform {

namespace {

using namespace std::chrono_literals;

// How long the owner of PRIMARY may take to hand over what it holds before a
// paste into a terminal that reads PRIMARY.
constexpr std::chrono::milliseconds PRIMARY_READ_LIMIT = 200ms;

class X11KeyEvents final : public KeyEvents {
 public:
  X11KeyEvents(std::shared_ptr<x11::Connection> connection, std::shared_ptr<X11Clipboard> clipboard)
      : connection_(std::move(connection)), clipboard_(std::move(clipboard)) {}

  common::Status post(const KeyStroke& stroke) override {
    // The chord is decided when the key goes down and kept for its coming
    // up, so that the two always match. It is the chord of the window the
    // keys reach, asked of the server once, at that moment: the window
    // manager's word on which window is active may still be on its way (or
    // name a window that has closed).
    std::string window_class;
    std::optional<X11Chord> chord = held_.take(
        stroke,
        [this] {
          auto target = x11_keyboard_application(*connection_);
          return target ? target->name : std::string();
        },
        &window_class);
    if (!chord) {
      if (x11_chord(stroke.virtual_key, 0, "")) {
        return common::Error("key_event_failed", "XTest: " + window_class + " has no key for this");
      }
      return common::Error("key_event_failed", "XTest: no key for code " + std::to_string(stroke.virtual_key));
    }
    if (stroke.down && chord->primary) {
      if (!clipboard_) return common::Error("key_event_failed", "XTest: the primary selection cannot be served");
      if (auto st = clipboard_->mirror_to_primary(PRIMARY_READ_LIMIT); !st) {
        return common::Error("key_event_failed", "XTest: " + st.error().message);
      }
    }
    return connection_->with([&](Display* d) -> common::Status {
      const KeyCode key = XKeysymToKeycode(d, chord->key);
      if (key == 0) return common::Error("key_event_failed", "XTest: the keyboard layout has no such key");
      if (stroke.down) {
        for (uint32_t m : chord->modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, CurrentTime);
        XTestFakeKeyEvent(d, key, True, CurrentTime);
      } else {
        XTestFakeKeyEvent(d, key, False, CurrentTime);
        for (auto it = chord->modifiers.rbegin(); it != chord->modifiers.rend(); ++it) {
          XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
        }
      }
      XSync(d, False);
      return common::ok_status();
    });
  }

  std::string method() const override { return "XTest"; }

  std::string chord(const KeyStroke& stroke) const override {
    const std::string name = held_.name(stroke);
    return name.empty() ? KeyEvents::chord(stroke) : name;
  }

 private:
  const std::shared_ptr<x11::Connection> connection_;
  const std::shared_ptr<X11Clipboard> clipboard_;
  HeldChords held_;
};

}  // namespace

std::shared_ptr<KeyEvents> x11_key_events(std::shared_ptr<x11::Connection> connection,
                                          std::shared_ptr<X11Clipboard> clipboard, std::string* why_not) {
  const bool has_xtest = connection->with([](Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor) != 0;
  });
  if (!has_xtest) {
    if (why_not) *why_not = "the display has no XTEST extension";
    return nullptr;
  }
  return std::make_shared<X11KeyEvents>(std::move(connection), std::move(clipboard));
}

}  // namespace platform
