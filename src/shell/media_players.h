// The music-player scripts of the dictation area as the Linux desktop carries
// them out over MPRIS: each fixed script the program runs, with what it does.
//
//   auto desktop = platform::linux_desktop(clock, shell::media_player_scripts());
#pragma once

#include "platform/linux/mpris_scripting.h"

namespace shell {

platform::MediaPlayerScripts media_player_scripts();

}  // namespace shell
