// The computer's audio through the PulseAudio client library (a PipeWire
// desktop serves the same protocol): the monitor source of the server's
// default sink, recorded in the sink's own rate and channel count as a stream
// named "Meeting computer audio".
//
//   auto audio = platform::pulse_system_audio();
//   audio->status();    // Granted where the monitor opens, Unsupported without server or monitor
//
// A monitor carries everything the sink plays, this program's own cue sounds
// included: a server offers no way to leave one client out of it.
//
// status() opens its own short connection (never autospawning a server) and
// gives up after two seconds; a capture runs its connection on a thread of
// its own, which delivers its buffers. When the sink changes its rate or
// channels the capture reopens in the new format.
#pragma once

#include <memory>

#include "platform/system_audio.h"

namespace platform {

std::shared_ptr<SystemAudio> pulse_system_audio();

}  // namespace platform
