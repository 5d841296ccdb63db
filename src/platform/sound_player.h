// Sounds through a sound-file player program installed in the system
// folders (PipeWire's pw-play, PulseAudio's paplay or ALSA's aplay, the first
// found), started by its absolute path without a shell.
//
//   if (auto sounds = platform::command_line_sound_player()) parts.sounds = sounds;
//
// play returns at once; the player runs on its own and is reaped in the
// background; a player that cannot start is not reported. Any thread.
#pragma once

#include <memory>

#include "platform/sounds.h"

namespace platform {

// Nothing when none of the players is installed.
std::shared_ptr<Sounds> command_line_sound_player();

}  // namespace platform
