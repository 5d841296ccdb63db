// The dictation area's IPC command bodies (rows in shell/command_table.cpp).
#pragma once

#include "shell/dispatcher.h"

namespace dictation::commands {

// arm_follow_up {turns: list of {role "user"|"assistant", text}} -> null
shell::ipc::Answer arm_follow_up(const shell::ipc::Call& call);
// The argument shape of one turn.
shell::ipc::Type conversation_turn_type();

// handle_focused_window_hotkey {role, pressed} -> null. Hotkeys reach this
// desktop as system-wide shortcuts, never through a focused window, so the
// call has no effect here.
shell::ipc::Answer handle_focused_window_hotkey(const shell::ipc::Call& call);

// Bodies that come with the recording session; until then they answer
// "<name> is not available yet.".
shell::ipc::Answer copy_speech_recovery(const shell::ipc::Call& call);     // {sessionId} -> null
shell::ipc::Answer detect_hotkey_conflicts(const shell::ipc::Call& call);  // {hotkeys} -> list of owner or null
shell::ipc::Answer list_input_devices(const shell::ipc::Call& call);       // -> {defaultDevice, devices}

}  // namespace dictation::commands
