// The dictation area's IPC command bodies (its rows: commands::rows).
#pragma once

#include "ipc/dispatcher.h"

namespace dictation::commands {

// arm_follow_up {turns: list of {role "user"|"assistant", text}} -> null
ipc::Answer arm_follow_up(const ipc::Call& call);
// The argument shape of one turn.
ipc::Type conversation_turn_type();

// handle_focused_window_hotkey {role, pressed} -> null. Hotkeys reach this
// desktop as system-wide shortcuts, never through a focused window, so the
// call has no effect here.
ipc::Answer handle_focused_window_hotkey(const ipc::Call& call);

// Bodies that come with the recording session; until then they answer
// "<name> is not available yet.".
ipc::Answer copy_speech_recovery(const ipc::Call& call);     // {sessionId} -> null
ipc::OrderedAnswer list_input_devices(const ipc::Call& call);       // -> {defaultDevice, devices}

// detect_hotkey_conflicts {hotkeys} -> one null or {owner, inAppAction} per
// text, in order (dictation/hotkey_conflicts.h). Never fails.
ipc::Answer detect_hotkey_conflicts(const ipc::Call& call);

// hotkey_status -> one {role, hotkey, active, reason, inEffect} per role, in
// role order: what is registered now (dictation/hotkey.h HotkeyStatus). The
// same list is the payload of "hotkey-status-changed".
ipc::OrderedAnswer hotkey_status(const ipc::Call& call);
// hotkey_desktop_setup -> {lines, canAdd}: where the desktop's own shortcuts
// run the hotkey command, the lines to add to its configuration (sway,
// Hyprland) and whether Sorvane adds them itself (GNOME).
ipc::OrderedAnswer hotkey_desktop_setup(const ipc::Call& call);
// hotkey_desktop_add -> null: adds them (GNOME's custom shortcuts, each
// running "toggle": GNOME runs a shortcut only when it is pressed).
ipc::Answer hotkey_desktop_add(const ipc::Call& call);
ipc::Type hotkey_status_type();

// The area's command rows (ipc/dispatcher.h), in listing order.
std::vector<ipc::Command> rows();

ipc::Answer clear_follow_up(const ipc::Call& call);        // -> null
// panic_reset_overlay -> null: the overlay's panic reset (execute_overlay_panic_reset).
ipc::Answer panic_reset_overlay(const ipc::Call& call);
ipc::Answer record_dictation_mark(const ipc::Call& call);  // {name} -> null

}  // namespace dictation::commands
