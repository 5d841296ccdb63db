/*
 * Takes over the bundle of facility handles and refuses one with a gap, so the accessors can
 * dereference their pointers without checking.
 */
#include "platform/desktop.h"

#include <stdexcept>

namespace platform {

Desktop::Desktop(DesktopParts parts) : parts_(std::move(parts)) {
  const auto& p = parts_;
  // A part added to DesktopParts needs its test here too, or its accessor could dereference null;
  // only sim may be missing.
  if (!p.clock || !p.screens || !p.application || !p.status_bar || !p.system || !p.system_info || !p.network || !p.keychain ||
      !p.global_shortcuts || !p.login_item || !p.visual_effects || !p.wake || !p.accessibility || !p.workspace ||
      !p.pasteboard || !p.url_opener || !p.modifier_tap || !p.key_monitors || !p.key_events || !p.scripting ||
      !p.sounds || !p.permissions || !p.audio || !p.system_audio || !p.system_shortcuts || !p.app_icons || !p.computer_name ||
      !p.save_dialog || !p.window_list || !p.window_capture || !p.text_recognition || !p.open_dialog) {
    throw std::invalid_argument("a desktop needs every facility");
  }
}

}  // namespace platform
