// The meeting_audio area as the shell composes it (ipc/module.h): what becomes
// of meetings' recordings after they are made (leveling, compression, the
// level strip's decoding, the WAV header's repair).
#pragma once

#include "ipc/module.h"

namespace meeting_audio {

ipc::Module module();

}  // namespace meeting_audio
