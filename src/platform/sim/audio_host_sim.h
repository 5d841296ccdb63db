// Simulated microphones: devices that play WAV files.
//
//   auto& audio = desktop.sim()->audio();
//   audio.set_devices({{.name = "Test Mic", .wav = "speech.wav", .format = platform::SampleFormat::F32}});
//   audio.set_default("Test Mic");               // nothing: no default input device
//   ... the program opens and plays a stream ...
//   audio.wait_until_played(2s);                 // the whole file went out
//   audio.inject_error(platform::StreamErrorKind::DeviceUnavailable);   // unplug
//
// A playing stream reads its device's WAV file (16-bit PCM or 32-bit float, any
// rate and channel count; the device reports the file's rate and channels)
// and delivers it in buffers of `buffer_frames` frames, each in the device's
// sample format, paced like a real device (one buffer per buffer's duration,
// by the desktop's clock) unless `realtime` is off, when the whole file goes
// out at once. After the last buffer the stream stays open and
// delivers nothing more.
//
// Records {"call": "devices" | "default_input" | "default_input_config" |
// "build_input_stream" | "play" | "stop", "device"}. The dump shows
// {"devices": [...], "default": name|null, "streams": n}. Controls (POST
// /__test/platform):
//   {"facility": "audio", "action": "devices", "devices": [{"name", "wav", "format", "input", "realtime"}],
//    "default": name or null}                   the microphones from now on (format "f32", "i16", "u16")
//   {"facility": "audio", "action": "unplug"}   every open stream reports the device gone
//   {"facility": "audio", "action": "xrun"}     every open stream reports an overrun
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "platform/clock.h"
#include "platform/sim/sim.h"

namespace platform::sim {

struct SimAudioDevice {
  std::optional<std::string> name;  // nothing: a device whose name cannot be read
  std::filesystem::path wav;        // played by its streams; may be empty for a device never opened
  SampleFormat format = SampleFormat::F32;
  bool supports_input = true;
  size_t buffer_frames = 480;
  bool realtime = true;
  // Failures on demand.
  bool fail_config = false;
  bool fail_build = false;
  bool fail_play = false;
};

class SimAudioHost : public AudioHost, public SimFacility {
 public:
  virtual void set_devices(std::vector<SimAudioDevice> devices) = 0;
  // Streams opened from now on play in step with `clock` (a desktop's):
  // moving a test's clock by 100 ms delivers 100 ms of audio. Without one,
  // in real time.
  virtual void pace_by(std::shared_ptr<Clock> clock) = 0;
  // The default input device by name; nothing: none.
  virtual void set_default(std::optional<std::string> name) = 0;
  // devices() fails with this text until cleared.
  virtual void fail_listing(std::optional<std::string> message) = 0;
  // Every open stream reports the error on a thread of its own; answers how many.
  virtual size_t inject_error(StreamErrorKind kind, const std::string& message = "") = 0;
  // Streams built and not yet destroyed.
  virtual size_t open_streams() const = 0;
  // Waits until every open stream that plays has delivered its whole file;
  // false when `deadline` passes first (or nothing plays).
  virtual bool wait_until_played(std::chrono::milliseconds deadline) const = 0;
  // Frames delivered by every stream so far.
  virtual size_t frames_delivered() const = 0;
};

std::shared_ptr<SimAudioHost> make_audio_host(std::shared_ptr<CallLog> log);

// The samples of a WAV file as floats in [-1, 1], interleaved; for the
// simulation and for tests. Errors: "wav_unreadable".
struct WavData {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::vector<float> samples;
};
common::Result<WavData> read_wav(const std::filesystem::path& path);
// Writes 16-bit PCM (`float_samples` false) or 32-bit float. Errors: "wav_unwritable".
common::Status write_wav(const std::filesystem::path& path, const WavData& data, bool float_samples = false);

}  // namespace platform::sim
