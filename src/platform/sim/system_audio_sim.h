// Simulated computer audio: a tone in a chosen format, paced by the
// desktop's clock.
//
//   auto& audio = desktop.sim()->system_audio();
//   audio.set_status(platform::SystemAudioStatus::Granted);
//   audio.set_format(44100, 2);          // running captures change format from their next buffer
//   audio.set_tone(440, 0.5);            // frequency in Hz (0: silence) and amplitude
//   audio.fail_start("Couldn't start system audio (stream: refused).");   // nothing: starts work again
//   audio.feed(samples);                 // one buffer, now, on this thread, to every running capture
//
// A running capture also gets the tone: every 10 ms of the clock it is
// handed whatever the time passed since it started calls for, in buffers of
// 10 ms, so moving a test's clock by a second delivers a second of audio.
// start() refuses when the status is Unsupported or Denied, or with the
// failure set; NotDetermined and Granted start.
//
// Records {"call": "status" | "start" | "stop"}. The dump shows {"status",
// "rate", "channels", "frequency", "amplitude", "failStart", "captures",
// "frames"} (frames: delivered by every capture so far). Controls (POST
// /__test/platform), each key optional:
//   {"facility": "system_audio", "status": "granted" | "unsupported" | "denied" | "notDetermined",
//    "rate": 48000, "channels": 2, "frequency": 440, "amplitude": 0.5, "failStart": text or null}
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/sim/sim.h"
#include "platform/system_audio.h"

namespace platform::sim {

inline constexpr uint32_t DEFAULT_SYSTEM_AUDIO_RATE = 48000;
inline constexpr uint16_t DEFAULT_SYSTEM_AUDIO_CHANNELS = 2;

class SimSystemAudio : public SystemAudio, public SimFacility {
 public:
  virtual void set_status(SystemAudioStatus status) = 0;
  // A rate above 0 and at least one channel (others are ignored).
  virtual void set_format(uint32_t sample_rate, uint16_t channels) = 0;
  virtual void set_tone(double frequency_hz, double amplitude) = 0;
  virtual void fail_start(std::optional<std::string> message) = 0;
  // Hands `interleaved` (whole frames in the current format) to every
  // running capture; answers how many got it.
  virtual size_t feed(std::span<const float> interleaved) = 0;
  // Captures started and not yet released.
  virtual size_t running() const = 0;
  // Frames delivered by every capture so far.
  virtual size_t frames_delivered() const = 0;
  // The clock that paces the tone (the desktop's; set when its parts are made).
  virtual void use_clock(std::shared_ptr<Clock> clock) = 0;
};

std::shared_ptr<SimSystemAudio> make_system_audio(std::shared_ptr<CallLog> log);

}  // namespace platform::sim
