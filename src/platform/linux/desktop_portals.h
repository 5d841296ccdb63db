// The desktop portal's global shortcuts and remote keyboard
// (org.freedesktop.portal.GlobalShortcuts and .RemoteDesktop on the session
// bus), for Wayland sessions, where no program may take or type keys by
// itself. Only the portal's own answers and signals count (sender checked).
//
// Global shortcuts: one session for the program's life; every registration
// binds the whole list again (BindShortcuts, each shortcut by its text as id,
// its keys as the preferred trigger), a moment after the last change, on a
// thread of the backend's (the desktop may show a dialog first). Activated and
// Deactivated arrive as presses and releases, so a held shortcut is held.
// Registering never fails for a key combination: the desktop decides the
// keys, and assigned_trigger says what it chose once it answered.
//
// Remote keyboard: asked once for keyboard access (SelectDevices with
// persist_mode 2 and the restore token of an earlier run, then Start, which
// may show the desktop's dialog), on a thread of its own from creation;
// until then, and when refused, every post fails with a reason. The restore
// token the portal gives is handed to `save_token` (a credential: kept by
// the caller in the keychain, never logged). Keys are sent as keysyms
// (NotifyKeyboardKeysym), the target's chord from platform/linux/paste_chord.h.
//
//   auto shortcuts = platform::portal_global_shortcuts(&why_not);   // null: the portal offers none
//   auto keys = platform::portal_keyboard({.load_token = ..., .save_token = ...}, &why_not);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcuts.h"
#include "platform/key_events.h"

namespace platform {

inline constexpr std::chrono::milliseconds PORTAL_CALL_LIMIT{3000};
// How long after the last registration the list is bound.
inline constexpr std::chrono::milliseconds PORTAL_BIND_DELAY{50};

std::shared_ptr<GlobalShortcuts> portal_global_shortcuts(std::string* why_not);

struct PortalKeyboardOptions {
  std::function<std::optional<std::string>()> load_token;
  std::function<void(const std::string&)> save_token;
  // The class of the window keys go to, for a terminal's chord; "" when unknown.
  std::function<std::string()> target_class;
  // Told once the desktop allowed the keyboard (true) or refused it (false, with why).
  std::function<void(bool allowed, const std::string& why)> settled;
};

std::shared_ptr<KeyEvents> portal_keyboard(PortalKeyboardOptions options, std::string* why_not);

}  // namespace platform
