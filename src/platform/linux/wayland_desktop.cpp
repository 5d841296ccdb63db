/*
 * Fills in the desktop's parts for a Wayland session, trying the sources for each in order of
 * preference and logging the choice. The workspace comes first, because the clipboard and the
 * keyboard are both given a function that asks it for the application in front. Shortcuts,
 * clipboard and paste keys follow, each with its own fallback. The small classes above cover the
 * gaps: a workspace that knows nothing, keys that always fail with a reason, and keys that pass
 * from one sender to another.
 */
#include "platform/linux/wayland_desktop.h"

#include <map>
#include <mutex>

#include "common/debug_log.h"
#include "common/log.h"
#include "platform/linux/desktop_portals.h"
#include "platform/linux/sway_workspace.h"
#include "platform/linux/wayland_shortcuts.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_workspace.h"
#include "platform/wayland_module.h"

namespace platform {
namespace {

// Wayland tells a program nothing of other applications' windows.
class UnknownWorkspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmost_application() override { return std::nullopt; }
  std::vector<RunningApplication> running_applications() override { return {}; }
};

// Takes the place of a missing keyboard, so callers get an error with the reason from `post` and
// need no null check.
class NoPasteKeys final : public KeyEvents {
 public:
  explicit NoPasteKeys(std::string why) : why_(std::move(why)) {}
  common::Status post(const KeyStroke&) override { return common::Error("no_paste_keys", why_); }
  std::string method() const override { return "no keyboard"; }

 private:
  const std::string why_;
};

// Sends a key press through `first_`, and through `then_` when the first fails and `applies_`
// agrees. It remembers for each key which one was used, so that the release and the chord's
// description follow the press.
class FallbackKeys final : public KeyEvents {
 public:
  FallbackKeys(std::shared_ptr<KeyEvents> first, std::shared_ptr<KeyEvents> then, std::function<bool()> applies)
      : first_(std::move(first)), then_(std::move(then)), applies_(std::move(applies)) {}

  common::Status post(const KeyStroke& stroke) override {
    if (!stroke.down) {
      // A key comes up where it went down.
      std::lock_guard lock(mutex_);
      auto it = by_then_.find(stroke.virtual_key);
      // A key with no recorded press goes to `first_`. Releasing through the other sender would
      // leave the key held down where it was pressed.
      if (it != by_then_.end() && it->second) return then_->post(stroke);
      return first_->post(stroke);
    }
    auto st = first_->post(stroke);
    bool used_then = false;
    // `applies_` is asked only after the first sender has failed. An empty function means no
    // fallback at all.
    if (!st && applies_ && applies_()) {
      st = then_->post(stroke);
      used_then = true;
    }
    std::lock_guard lock(mutex_);
    // Recorded after the attempt, whether or not it succeeded. A release does not erase the entry,
    // so `chord` still describes the latest press afterwards.
    by_then_[stroke.virtual_key] = used_then;
    return st;
  }

  std::string method() const override { return first_->method() + " or " + then_->method(); }
  std::string chord(const KeyStroke& stroke) const override {
    std::lock_guard lock(mutex_);
    auto it = by_then_.find(stroke.virtual_key);
    return it != by_then_.end() && it->second ? then_->chord(stroke) : first_->chord(stroke);
  }

 private:
  const std::shared_ptr<KeyEvents> first_;
  const std::shared_ptr<KeyEvents> then_;
  const std::function<bool()> applies_;
  mutable std::mutex mutex_;
  // Virtual key to whether its last press went to `then_`; guarded by `mutex_`.
  std::map<uint16_t, bool> by_then_;
};

}  // namespace

std::shared_ptr<KeyEvents> no_paste_keys(std::string why) { return std::make_shared<NoPasteKeys>(std::move(why)); }

std::shared_ptr<KeyEvents> keys_with_fallback(std::shared_ptr<KeyEvents> first, std::shared_ptr<KeyEvents> then,
                                              std::function<bool()> then_applies) {
  return std::make_shared<FallbackKeys>(std::move(first), std::move(then), std::move(then_applies));
}

void use_wayland_session(DesktopParts& parts, const XWayland& x) {
  const std::string desktop = wayland_desktop_from_environment();

  // The frontmost application.
  std::string why;
  std::shared_ptr<Workspace> sway = sway_workspace(&why);
  if (sway) {
    parts.workspace = sway;
    common::log_debug("Platform", "the frontmost application comes from sway's IPC");
  } else {
    parts.workspace = std::make_shared<UnknownWorkspace>();
    common::log_out("Platform", "the frontmost application is unknown: Wayland does not tell (" + why + ")");
  }
  // Captures the workspace pointer by value, so the function stays usable apart from `parts`. It
  // asks anew at every call and gives an empty string when the application is unknown.
  std::function<std::string()> target_class = [workspace = parts.workspace] {
    auto front = workspace->frontmost_application();
    return front ? front->name : std::string();
  };

  // Shortcuts.
  std::string no_portal;
  std::shared_ptr<GlobalShortcuts> shortcuts = portal_global_shortcuts(&no_portal);
  if (shortcuts) {
    common::log_debug("Platform", "global shortcuts come from the desktop portal");
  } else {
    shortcuts = desktop_command_shortcuts(desktop, running_program_path());
    common::log_out("Platform", "global shortcuts are the desktop's own, running the program's hotkey command (" +
                                    no_portal + ")");
  }
  // XWayland's key grabs are added to the chosen shortcuts and do not replace them.
  parts.global_shortcuts = x.grabs ? combined_shortcuts(shortcuts, x.grabs) : shortcuts;

  // The clipboard and the paste keys.
  std::string no_wayland;
  auto wayland = open_wayland({.target_class = target_class}, &no_wayland);
  // The compositor's own clipboard is preferred to XWayland's. With neither, `parts.pasteboard`
  // keeps what it held before the call.
  if (wayland && wayland->clipboard) {
    parts.pasteboard = selection_pasteboard(wayland->clipboard, true);
    common::log_debug("Platform", "the clipboard is the compositor's, through data control");
  } else if (x.clipboard) {
    parts.pasteboard = selection_pasteboard(x.clipboard, false);
    common::log_debug("Platform", "the clipboard is XWayland's, which the compositor shares with Wayland clients");
  } else {
    // An empty `no_wayland` means that no reason was given, and the message then names the missing
    // data control.
    common::log_err("Platform", "the clipboard is simulated: " +
                                    (no_wayland.empty() ? std::string("the compositor offers no data control")
                                                        : no_wayland));
  }

  std::shared_ptr<KeyEvents> keys;
  if (wayland && wayland->keyboard) {
    keys = wayland->keyboard;
    common::log_debug("Platform", "paste keys are typed through the compositor's virtual keyboard");
  } else {
    std::string no_keyboard;
    // The pointer is copied out so that the two functions below hold it themselves and do not
    // refer to `parts`. The keychain must therefore be in place before this function is called.
    auto keychain = parts.keychain;
    keys = portal_keyboard(
        {.load_token =
             [keychain]() -> std::optional<std::string> {
               auto token = keychain->find_generic_password(PORTAL_TOKEN_SERVICE, PORTAL_TOKEN_ACCOUNT);
               // A failed lookup and an absent token look the same to the portal keyboard: no
               // token.
               return token ? *token : std::nullopt;
             },
         .save_token =
             [keychain](const std::string& token) {
               // A failed save is logged and goes no further.
               if (!keychain->set_generic_password(PORTAL_TOKEN_SERVICE, PORTAL_TOKEN_ACCOUNT, token)) {
                 common::log_err("Platform", "the desktop portal's keyboard permission could not be kept");
               }
             },
         .target_class = target_class,
         .settled = nullptr},
        &no_keyboard);
    if (keys) {
      common::log_out("Platform", "paste keys go through the desktop portal's keyboard once the desktop allows it");
    } else {
      common::log_err("Platform", "no Wayland keyboard: " + no_keyboard);
    }
  }
  const std::string none = "this desktop lets Sorvane type no keys into Wayland windows";
  if (x.xtest) {
    // XWayland's windows still take XTest's keys.
    auto display = x.display;
    // Evaluated at each failed press, because the window in front changes. Without a display it is
    // false, and XTest is then not tried.
    const auto x_window_in_front = [display] { return display && x11_keyboard_application(*display).has_value(); };
    // With no Wayland keyboard the first sender is one that always fails, so XTest still gets its
    // turn when an X11 application has the keyboard.
    keys = keys_with_fallback(keys ? keys : no_paste_keys(none), x.xtest, x_window_in_front);
  }
  // Never left null: without any keyboard, each paste reports the reason as an error.
  parts.key_events = keys ? keys : no_paste_keys(none);
}

}  // namespace platform
