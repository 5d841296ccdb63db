// Microphones: the input devices the system offers, the default one, its own
// format, and an input stream that hands each captured buffer to a callback.
//
//   auto& audio = app.desktop().audio();
//   auto device = audio.default_input();                 // nothing: no input device
//   auto config = audio.default_input_config(*device);   // {48000, 2, F32}
//   auto stream = audio.build_input_stream(*device, *config,
//       [](const platform::AudioBuffer& buffer) { ... },  // the library's capture thread
//       [](const platform::StreamError& error) { ... });  // the library's notification thread
//   stream->play();                                       // destroying the stream stops it
//
// The desktop's backend is the PulseAudio client library (which PipeWire
// serves as well); tests use a simulated host that plays WAV files
// (platform/sim/audio_host_sim.h).
//
// Thread-safe. Callbacks of one stream never run at the same time as each
// other, and none runs after the stream's destructor has returned. A data
// callback must not block: it runs on the thread that drains the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace platform {

enum class SampleFormat { F32, I16, U16, Other };

// "f32", "i16", "u16" or the backend's own name of another format.
std::string sample_format_name(SampleFormat format, const std::string& other_name = "other");

struct AudioDevice {
  // The backend's handle of the device (stable while the device exists).
  std::string id;
  // The descriptive name as the backend reports it, untrimmed; nothing when
  // it cannot be read.
  std::optional<std::string> name;
  bool supports_input = false;
};

struct InputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::Other;
  // The backend's name of an Other format.
  std::string other_format_name;
  // What the sound server shows a stream in this format as; empty: "Dictation".
  std::string stream_name;
  // How much audio each buffer should carry; zero: the backend's shortest
  // (about 10 ms), for a dictation's latency. A stream read a few times a
  // second asks for more, so it wakes less often.
  std::chrono::milliseconds buffer{0};
};

// "InputConfig { channels: 2, sample_rate: 48000, sample_format: f32 }".
std::string describe(const InputConfig& config);

// One captured buffer, interleaved, in the stream's format.
using AudioBuffer =
    std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;

enum class StreamErrorKind { DeviceUnavailable, ConfigInvalid, Xrun, Other };

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string message;  // readable text of the error
};

class InputStream {
 public:
  // Stops the device; no callback runs once this has returned.
  virtual ~InputStream() = default;
  virtual common::Status play() = 0;
};

using AudioDataCallback = std::function<void(const AudioBuffer&)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Every device, in the backend's order. Errors: "enumeration_failed".
  virtual common::Result<std::vector<AudioDevice>> devices() = 0;
  // The system's default input device, or nothing.
  virtual std::optional<AudioDevice> default_input() = 0;
  // The device's own input format. Errors: "config_failed".
  virtual common::Result<InputConfig> default_input_config(const AudioDevice& device) = 0;
  // An input stream in `config`'s format (F32, I16 or U16); it captures
  // nothing until play(). Errors: "stream_build_failed".
  virtual common::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device,
                                                                          const InputConfig& config,
                                                                          AudioDataCallback on_data,
                                                                          StreamErrorCallback on_error) = 0;
};

}  // namespace platform
