// The facilities of a Wayland session, chosen at start-up
// (platform/linux_desktop.h calls this after the X11 ones, which XWayland
// may have given it):
// - shortcuts: the desktop portal's global shortcuts where offered, else the
//   desktop's own shortcuts running the program's hotkey command; X11 grabs,
//   where XWayland is there, still hear keys while an X window has the focus;
// - the clipboard: the compositor's data-control selection (sway, KDE), else
//   XWayland's CLIPBOARD (GNOME's compositor copies it to Wayland clients;
//   who asks for it cannot be told there, so a paste is taken on trust);
// - paste keys: the compositor's virtual keyboard (wlroots), else the
//   desktop portal's keyboard (GNOME, KDE; asked once, its restore token kept
//   in the keychain), and XTest where the focused window is an X one; with
//   none of them, every post fails with "no_paste_keys" and a dictation's text
//   stays on the clipboard for the person to paste;
// - the frontmost application: sway's IPC where it answers; elsewhere
//   Wayland does not tell, and it is unknown.
// Each choice is logged with a "[Platform]" line.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_display.h"

namespace platform {

// The keychain entry that keeps the portal keyboard's restore token.
inline constexpr std::string_view PORTAL_TOKEN_SERVICE = "com.tenwick.sorvane.portal";
inline constexpr std::string_view PORTAL_TOKEN_ACCOUNT = "remote-desktop";

// What X11 gave the parts before (all may be null without XWayland).
struct XWayland {
  std::shared_ptr<x11::Connection> display;
  std::shared_ptr<X11Clipboard> clipboard;
  std::shared_ptr<GlobalShortcuts> grabs;
  std::shared_ptr<KeyEvents> xtest;
};

void use_wayland_session(DesktopParts& parts, const XWayland& x);

// Keys that fail with "no_paste_keys": nothing can type them on this desktop.
std::shared_ptr<KeyEvents> no_paste_keys(std::string why);

// `first`, and where it fails, `then` when `then_applies` says the keys go
// to a window it reaches (an X window, for XTest).
std::shared_ptr<KeyEvents> keys_with_fallback(std::shared_ptr<KeyEvents> first, std::shared_ptr<KeyEvents> then,
                                              std::function<bool()> then_applies);

}  // namespace platform
