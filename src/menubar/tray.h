// The menu-bar popover's native side: the status icon's click handler and the
// two commands the popover page calls.
//
// A left or right click (button up) on the icon hides the popover when it is
// visible; otherwise places it under the icon, centred and kept on the
// screen, then shows and focuses it. The popover hides by itself when it
// loses focus (shell/events.h).
#pragma once

#include "platform/status_bar.h"
#include "ipc/dispatcher.h"

namespace host {
class App;
}

namespace menubar {

// Main thread.
void handle_tray_event(host::App& app, platform::StatusItemClick click);

namespace commands {
// open_settings_window -> null: unminimises, shows and focuses "main" (each
// failure dropped), without moving it. Sync.
ipc::Answer open_settings_window(const ipc::Call& call);
// resize_tray_popover {width, height} -> null; "tray-popover window not
// found", or "failed to set tray size: " and the reason. Sync.
ipc::Answer resize_tray_popover(const ipc::Call& call);
}  // namespace commands

}  // namespace menubar
