// The compositor's clipboard (its seat's selection) through a data-control
// protocol: ext-data-control-v1 where offered, else wlr-data-control-unstable-v1.
// Owning it offers our data under MIME types; every new selection, ours
// included, raises the change count (replacing what we own does not). What
// we own is read from memory; another client's selection is read through a
// pipe within the caller's limit. A request for what we own is answered on
// a thread of its own, so a reader that does not read holds nothing up
// (it is given at most SEND_LIMIT).
//
// Made by wayland::Client (platform/wayland/client.h) on its loop.
#pragma once

#include <chrono>
#include <memory>

#include "platform/linux/selection_clipboard.h"

struct wl_registry;
struct wl_seat;

namespace platform::wayland {

class Loop;

inline constexpr std::chrono::milliseconds SEND_LIMIT{5000};

// Which protocol, bound from the registry; `name` and `version` are the global's.
struct DataControlGlobal {
  bool ext = false;
  uint32_t name = 0;
  uint32_t version = 0;
};

// Binds the manager and the seat's device (on the caller's thread, before the
// loop starts); null, with the reason, when the compositor refuses.
std::shared_ptr<SelectionClipboard> data_control(std::shared_ptr<Loop> loop, wl_registry* registry,
                                                 DataControlGlobal global, wl_seat* seat, std::string* why_not);

}  // namespace platform::wayland
