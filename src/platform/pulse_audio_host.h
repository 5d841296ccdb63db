// The desktop's microphones through the PulseAudio client library (a
// PipeWire desktop serves the same protocol): sources are the devices, their
// descriptions the names, the server's default source the default input.
// Monitors of outputs count as devices without input.
//
//   auto audio = platform::pulse_audio_host();
//   auto devices = audio->devices();       // "enumeration_failed" without a sound server
//
// Every query opens its own short connection (never autospawning a server)
// and gives up after two seconds; each stream runs its own connection on a
// thread of its own, which also delivers its callbacks.
#pragma once

#include <memory>

#include "platform/audio_host.h"

namespace platform {

std::shared_ptr<AudioHost> pulse_audio_host();

}  // namespace platform
