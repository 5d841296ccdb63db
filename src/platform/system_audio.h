// The computer's own audio: the mix the desktop plays to its speakers (the
// other side of a call), for a meeting recording beside the microphone.
//
//   auto& audio = app.desktop().system_audio();
//   if (audio.status() != platform::SystemAudioStatus::Granted) ...
//   auto capture = audio.start([](const platform::SystemAudioBuffer& buffer) {
//     ...                                    // the capture's own thread; never blocks
//   });
//   if (!capture) log(capture.error().message);
//   capture->reset();                        // releasing the capture stops it
//
// Buffers come in the mix's own format (its rate and channel count), which
// may change while a capture runs: each buffer names its format, and a buffer
// in a new format starts a new run of samples. recorder/system_audio.h turns
// them into 16 kHz mono for a recording.
//
// The desktop's backend records the monitor source of the default output
// through the PulseAudio client library (platform/pulse/pulse_system_audio.h);
// tests use a simulated one (platform/sim/system_audio_sim.h).
//
// Thread-safe. status() may ask the sound server and block for a moment
// (at most about two seconds). The callback of one capture never runs twice
// at once, and never after the capture's destructor has returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.h"

namespace platform {

// How much audio a buffer carries, about: a recording takes the computer's
// audio ten times a second, so shorter buffers would only wake it more often.
inline constexpr std::chrono::milliseconds SYSTEM_AUDIO_BUFFER{50};

enum class SystemAudioStatus {
  Granted,        // the computer's audio can be recorded
  Unsupported,    // this desktop offers no way to record it
  Denied,         // there is a way, but the system refused it
  NotDetermined,  // the system has not been asked yet
};

// "granted", "unsupported", "denied" or "notDetermined".
std::string_view system_audio_status_name(SystemAudioStatus status);

// One buffer of the computer's audio: whole frames of 32-bit floats in
// [-1, 1], channels interleaved.
struct SystemAudioBuffer {
  std::span<const float> samples;  // frames × channels values
  uint32_t sample_rate = 0;        // above 0
  uint16_t channels = 0;           // at least 1
};

using SystemAudioCallback = std::function<void(const SystemAudioBuffer&)>;

// A running capture. Destroying it stops the capture; there is no other stop.
class SystemAudioCapture {
 public:
  virtual ~SystemAudioCapture() = default;
};

class SystemAudio {
 public:
  virtual ~SystemAudio() = default;
  // Whether the computer's audio can be recorded now.
  virtual SystemAudioStatus status() = 0;
  // Starts capturing; buffers reach `on_buffer` on the capture's own thread.
  // Errors: "system_audio_unsupported", "system_audio_failed", each with a
  // sentence saying why as its message.
  virtual common::Result<std::unique_ptr<SystemAudioCapture>> start(SystemAudioCallback on_buffer) = 0;
};

}  // namespace platform
