// A clipboard the program can own and read, in the terms both desktops share:
// the owner offers data under target names (X11 targets, Wayland MIME types),
// a change count rises with every new owner, and a watch tells when another
// client asks for what we own. The X11 CLIPBOARD selection
// (platform/linux/x11_clipboard.h) and a Wayland compositor's data-control
// selection (platform/wayland_module.h) are such clipboards; the pasteboard
// over either is platform/linux/x11_pasteboard.h's selection_pasteboard.
//
// Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace platform {

// (target name, bytes), in the order the owner lists them.
using ClipboardTargets = std::vector<std::pair<std::string, std::string>>;

class SelectionClipboard {
 public:
  virtual ~SelectionClipboard() = default;

  virtual int64_t change_count() = 0;
  // Takes the clipboard, serving exactly these targets; answers the change
  // count that includes this change. Empty `targets` still takes it (the
  // clipboard is then empty).
  virtual common::Result<int64_t> own(ClipboardTargets targets) = 0;
  // Replaces what we serve while we still own the clipboard, without raising
  // the change count. Error "clipboard_lost" when another client has taken it
  // meanwhile.
  virtual common::Status set_targets(ClipboardTargets targets) = 0;
  // What we serve now; nothing when we do not own the clipboard.
  virtual std::optional<ClipboardTargets> owned() = 0;
  // The targets the owner offers now (without a protocol's own); empty when
  // nobody owns the clipboard.
  virtual common::Result<std::vector<std::string>> targets(std::chrono::milliseconds limit) = 0;
  // One target's bytes. Error "clipboard_no_data" when the owner refuses it.
  virtual common::Result<std::string> read(std::string_view target, std::chrono::milliseconds limit) = 0;
  // Every target with its bytes; targets the owner refuses are left out.
  virtual common::Result<ClipboardTargets> read_all(std::chrono::milliseconds limit) = 0;

  // Runs `seen` once (on any thread) when the application a paste goes to
  // asks for what we own; a later call replaces the watch.
  virtual void watch_requests(std::function<void()> seen) = 0;
  virtual void stop_watching() = 0;
};

}  // namespace platform
