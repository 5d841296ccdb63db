// The X11 CLIPBOARD selection: reading every target its owner offers, owning
// it with targets of our own, and a change count raised on every change of
// owner (XFixes), ours included.
//
//   auto clip = platform::X11Clipboard::open(&why_not);          // nothing without a display
//   auto count = clip->own({{"UTF8_STRING", "hi"}, {"text/html", "<b>hi</b>"}});
//   auto all = clip->read_all(std::chrono::milliseconds(1000));  // [(target, bytes)] of the owner now
//
// One thread with its own connection does all the X work: it answers other
// clients' requests for what we own (large data in INCR chunks), and carries
// out `own` and `read*` for the calling thread, which waits for the answer.
// Reads have a time limit: an owner that does not answer in time is an error
// ("clipboard_timeout"), never a hang. Bytes are kept as they are; the text
// targets are not re-encoded.
//
// Any thread. The thread stops (and what we own is given up) when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace platform {

// (target name, bytes), in the order the owner lists them.
using ClipboardTargets = std::vector<std::pair<std::string, std::string>>;

class X11Clipboard {
 public:
  // Targets no program stores data under: the selection protocol's own.
  static bool is_protocol_target(std::string_view target);

  static std::unique_ptr<X11Clipboard> open(std::string* why_not = nullptr);
  virtual ~X11Clipboard() = default;

  virtual int64_t change_count() = 0;
  // Takes the selection, serving exactly these targets (plus TARGETS and
  // TIMESTAMP); answers the change count that includes this change. Empty
  // `targets` still takes the selection (the clipboard is then empty).
  virtual common::Result<int64_t> own(ClipboardTargets targets) = 0;
  // Replaces what we serve while we still own the selection, without a new
  // change of owner (the change count stays). Error "clipboard_lost" when
  // another client has taken it meanwhile.
  virtual common::Status set_targets(ClipboardTargets targets) = 0;
  // What we serve now; nothing when we do not own the selection.
  virtual std::optional<ClipboardTargets> owned() = 0;
  // The targets the owner offers now (without the protocol's own); empty when
  // nobody owns the selection.
  virtual common::Result<std::vector<std::string>> targets(std::chrono::milliseconds limit) = 0;
  // One target's bytes. Error "clipboard_no_data" when the owner refuses it.
  virtual common::Result<std::string> read(std::string_view target, std::chrono::milliseconds limit) = 0;
  // Every target with its bytes; targets the owner refuses are left out.
  virtual common::Result<ClipboardTargets> read_all(std::chrono::milliseconds limit) = 0;
};

}  // namespace platform
