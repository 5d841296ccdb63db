// The menu bar's state, one per App: the status icon once the setup hook
// made it.
#pragma once

#include <mutex>
#include <optional>

#include "platform/status_bar.h"

namespace menubar {

struct MenubarState {
  // Guards status_icon. Empty until the setup hook stores the icon; the update
  // badge locks it to redraw the icon. Readers treat empty as "no icon yet".
  std::mutex status_icon_mutex;
  std::optional<platform::StatusItemId> status_icon;
};

}  // namespace menubar
