// The X11 CLIPBOARD selection: reading every target its owner offers, owning
// it with targets of our own, and a change count raised on every change of
// owner (XFixes), ours included. For the terminals that paste the PRIMARY
// selection, what we own can be served as PRIMARY too; and a watch tells when
// the application in front asks for what we own (a paste seen landing).
//
//   auto clip = platform::X11Clipboard::open(&why_not);          // nothing without a display
//   auto count = clip->own({{"UTF8_STRING", "hi"}, {"text/html", "<b>hi</b>"}});
//   auto all = clip->read_all(std::chrono::milliseconds(1000));  // [(target, bytes)] of the owner now
//   clip->mirror_to_primary(std::chrono::milliseconds(200));     // PRIMARY serves "hi" until the next own
//   clip->watch_requests([] { ... });                            // once the front window asks for the data
//
// One thread with its own connection does all the X work: it answers other
// clients' requests for what we own at once, as they arrive (large data in
// INCR chunks), and carries out `own` and `read*` for the calling thread,
// which waits for the answer. Reads have a time limit: an owner that does not
// answer in time is an error ("clipboard_timeout"), never a hang. Bytes are
// kept as they are; the text targets are not re-encoded.
//
// Other clients cannot make us hold more than one copy of what we own: every
// transfer shares it. Large (INCR) transfers in flight are bounded per
// requesting client and in all (further requests are refused), each ends when
// its requestor has taken nothing for `send_idle`, and all end when we stop
// owning the selection or own something new. A request another client sent
// itself naming a window that does not exist is refused; the server's own are
// answered without asking it first (a paste makes a score of them).
//
// Any thread. The thread stops (and what we own is given up) when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/linux/selection_clipboard.h"

namespace platform {

struct X11ClipboardLimits {
  size_t sends_per_client = 4;  // INCR transfers in flight to one client
  size_t sends = 16;            // INCR transfers in flight in all
  std::chrono::milliseconds send_idle{5000};
};

class X11Clipboard : public SelectionClipboard {
 public:
  // Targets no program stores data under: the selection protocol's own.
  static bool is_protocol_target(std::string_view target);

  static std::unique_ptr<X11Clipboard> open(std::string* why_not = nullptr, X11ClipboardLimits limits = {});

  virtual int64_t change_count() override = 0;
  // Takes the selection, serving exactly these targets (plus TARGETS and
  // TIMESTAMP); answers the change count that includes this change. Empty
  // `targets` still takes the selection (the clipboard is then empty).
  // Transfers of what we served before end; PRIMARY, when it mirrored the
  // clipboard, gets back what it held before.
  virtual common::Result<int64_t> own(ClipboardTargets targets) override = 0;
  // Replaces what we serve while we still own the selection, without a new
  // change of owner (the change count stays). Error "clipboard_lost" when
  // another client has taken it meanwhile.
  virtual common::Status set_targets(ClipboardTargets targets) override = 0;
  // What we serve now; nothing when we do not own the selection.
  virtual std::optional<ClipboardTargets> owned() override = 0;
  // The targets the owner offers now (without the protocol's own); empty when
  // nobody owns the selection.
  virtual common::Result<std::vector<std::string>> targets(std::chrono::milliseconds limit) override = 0;
  // One target's bytes. Error "clipboard_no_data" when the owner refuses it.
  virtual common::Result<std::string> read(std::string_view target, std::chrono::milliseconds limit) override = 0;
  // Every target with its bytes; targets the owner refuses are left out.
  virtual common::Result<ClipboardTargets> read_all(std::chrono::milliseconds limit) override = 0;

  // Takes the PRIMARY selection too, serving what we own as CLIPBOARD, until
  // the next own(); what PRIMARY's owner offered (read within `limit`) is
  // served again then. Error "clipboard_lost" when we do not own CLIPBOARD.
  virtual common::Status mirror_to_primary(std::chrono::milliseconds limit) = 0;
  // What PRIMARY offers now, read as read_all() reads CLIPBOARD.
  virtual common::Result<ClipboardTargets> read_all_primary(std::chrono::milliseconds limit) = 0;

  // Runs `seen` once, on the clipboard's thread, when the client of the
  // window in front asks for the data (the window typed keys reach, as
  // x11::keyboard_window tells it, else the active window; any other client
  // when neither is known)
  // of a target we own, as CLIPBOARD or PRIMARY. Requests forged by another
  // client never count. A later call replaces the watch.
  virtual void watch_requests(std::function<void()> seen) override = 0;
  virtual void stop_watching() override = 0;

  // INCR transfers under way now.
  virtual size_t transfers_in_flight() = 0;
};

}  // namespace platform
