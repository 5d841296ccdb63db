// The computer's own audio for a meeting recording, as 16 kHz mono 16-bit
// samples, and whether it can be recorded.
//
//   auto capture = recorder::system_audio::start(app, [&](std::span<const int16_t> samples) {
//     queue.push(samples);                     // the capture's own thread; must not block
//   });
//   if (!capture) log(capture.error().message);   // record the microphone alone
//   capture->reset();                             // releasing the capture stops it
//   std::string status = recorder::system_audio::status(app);   // "granted", "unsupported", ...
//
// The desktop delivers the mix in its own format (platform/system_audio.h);
// a Resampler per capture mixes each frame down to mono and resamples it by
// linear interpolation, carrying its read position and the last sample from
// one buffer to the next. A buffer in a new format restarts the resampler.
//
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/system_audio.h"

namespace host {
class App;
}

namespace recorder::system_audio {

inline constexpr uint32_t OUTPUT_RATE = 16000;

using Callback = std::function<void(std::span<const int16_t>)>;
using Capture = std::unique_ptr<platform::SystemAudioCapture>;

// Linear-interpolation resampler from one source rate to 16 kHz mono.
class Resampler {
 public:
  explicit Resampler(double source_rate);

  // Appends the 16 kHz samples of one interleaved buffer (an incomplete last
  // frame is ignored) to `out`.
  void push(std::span<const float> interleaved, uint16_t channels, std::vector<int16_t>& out);

  double step() const { return step_; }
  // Read position within the next buffer, in source samples; 0 is `last`.
  double position() const { return position_; }
  // The last mono sample of the previous buffer.
  float last() const { return last_; }

 private:
  double step_;
  double position_ = 0;
  float last_ = 0;
  std::vector<float> mono_;
};

// Starts capturing the computer's audio; `on_samples` gets 16 kHz mono
// slices on the capture's thread. Errors: the desktop's, with its sentence.
common::Result<Capture> start(host::App& app, Callback on_samples);

// "granted", "unsupported", "denied" or "notDetermined": the desktop's
// answer, where "notDetermined" reads "denied" once the user was asked
// (setting "systemAudioAsked"). Blocks for a moment (the sound server).
std::string status(host::App& app);

// Asks for the computer's audio and answers the status then. The desktop has
// nothing to show the user, so asking only remembers that it was asked.
std::string request(host::App& app);

}  // namespace recorder::system_audio
