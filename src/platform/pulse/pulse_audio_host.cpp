// The PulseAudio host behind pulse_audio_host.h, built as the module
// sorvane-pulse.so (common/media_module.h): libpulse and the libraries it
// brings load when the program first asks for a microphone.
#include "platform/pulse_audio_host.h"

#include <pulse/pulseaudio.h>

#include "platform/pulse/connection.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using pulse::Connection;
using pulse::QUERY_BUDGET;

// A dictation's buffers: short, so its words are heard without delay.
constexpr std::chrono::milliseconds SHORTEST_BUFFER{10};

// The id is the server's source name, which source() and the recording stream later use to find
// the device again. Monitor sources, which carry what a sink plays, stay in the list but are
// marked as no input.
AudioDevice device_of(const pa_source_info& info) {
  AudioDevice d;
  d.id = info.name != nullptr ? info.name : "";
  if (info.description != nullptr) d.name = info.description;
  d.supports_input = info.monitor_of_sink == PA_INVALID_INDEX;
  return d;
}

// Sets only the rate, channels and format; the other fields keep their defaults, which run() reads
// as its own stream name and buffer length when they are empty or zero.
InputConfig config_of(const pa_sample_spec& sample) {
  InputConfig c;
  c.sample_rate = sample.rate;
  c.channels = sample.channels;
  // 16-bit sources are read as they are; every other format the server
  // converts to 32-bit float for us.
  c.format = sample.format == PA_SAMPLE_S16LE ? SampleFormat::I16 : SampleFormat::F32;
  return c;
}

// One recording. play() starts thread_, and run() makes the Connection there because its main loop
// belongs to one thread. Both callbacks therefore run on thread_, and a slow one holds up reading.
class PulseStream final : public InputStream {
 public:
  PulseStream(AudioDevice device, InputConfig config, AudioDataCallback on_data, StreamErrorCallback on_error)
      : device_(std::move(device)), config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  // The flag is set before the wake-up, so a loop blocked in pa_mainloop_iterate sees it on its
  // next turn. Must not run inside a callback: thread_ would then be joining itself. connect()
  // does not look at the flag, so a join during it can last until its deadline.
  ~PulseStream() override {
    stop_ = true;
    if (auto* loop = loop_.load()) pa_mainloop_wakeup(loop);
    if (thread_.joinable()) thread_.join();
  }

  common::Status play() override {
    // thread_ stays joinable until the destructor, so one object starts at most one thread.
    if (thread_.joinable()) return common::ok_status();
    std::promise<std::optional<std::string>> started;
    auto answer = started.get_future();
    thread_ = std::thread([this, &started] { run(started); });
    if (answer.wait_for(QUERY_BUDGET + 1s) != std::future_status::ready) {
      return common::Error("stream_play_failed", "the sound server did not start the stream in time");
    }
    if (auto error = answer.get()) return common::Error("stream_play_failed", *error);
    return common::ok_status();
  }

 private:
  void run(std::promise<std::optional<std::string>>& started) {
    Connection conn;
    loop_ = conn.loop();
    bool announced = false;
    // A promise takes one value and throws on a second. The guard lets the loop announce on each
    // turn while the stream is ready, with only the first call counting.
    auto announce = [&](std::optional<std::string> error) {
      if (!announced) started.set_value(std::move(error));
      announced = true;
    };
    if (auto error = conn.connect(std::chrono::steady_clock::now() + QUERY_BUDGET)) {
      loop_ = nullptr;
      return announce(error);
    }
    pa_sample_spec sample{};
    // build_input_stream() let through only these two formats, so whatever is not I16 is F32.
    sample.format = config_.format == SampleFormat::I16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
    sample.rate = config_.sample_rate;
    sample.channels = static_cast<uint8_t>(config_.channels);
    pa_stream* stream = pa_stream_new(conn.context(), config_.stream_name.empty() ? "Dictation" : config_.stream_name.c_str(),
                                       &sample, nullptr);
    if (stream == nullptr) {
      loop_ = nullptr;
      return announce(conn.error_text());
    }
    pa_stream_set_read_callback(stream, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(stream, &PulseStream::on_overflow, this);
    pa_buffer_attr attr{};
    // All ones asks the server for the largest buffer it allows.
    attr.maxlength = static_cast<uint32_t>(-1);
    const auto buffer = config_.buffer > std::chrono::milliseconds(0) ? config_.buffer : SHORTEST_BUFFER;
    // Bytes per delivery. The shortest buffer, 10 ms at 48000 Hz in stereo float, is 480 frames of
    // 8 bytes, or 3840 bytes.
    attr.fragsize = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(buffer).count()), &sample));
    // ADJUST_LATENCY has the server tune the source's own latency towards fragsize. DONT_MOVE
    // keeps the stream on the chosen source, so losing that source ends the stream instead of
    // continuing on another microphone.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, device_.id.c_str(), &attr, flags) < 0) {
      pa_stream_unref(stream);
      loop_ = nullptr;
      return announce(conn.error_text());
    }
    const auto deadline = std::chrono::steady_clock::now() + QUERY_BUDGET;
    bool reported = false;
    while (!stop_.load()) {
      const auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) announce(std::nullopt);
      // Either the stream or the whole connection can fail. Before the stream was ready, the
      // failure becomes play()'s error; afterwards play() has returned, so it goes to the error
      // callback.
      if (!PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(conn.context()))) {
        if (!announced) {
          announce(conn.error_text());
        } else if (!reported) {
          // The source went away (unplugged, or the server ended).
          reported = true;
          on_error_({StreamErrorKind::DeviceUnavailable, "The requested device is no longer available."});
        }
        break;
      }
      if (!announced && std::chrono::steady_clock::now() > deadline) {
        announce("the sound server did not start the stream in time");
        break;
      }
      if (pa_mainloop_iterate(conn.loop(), 1, nullptr) < 0) break;
    }
    // Does nothing once play() has its answer. It covers leaving the loop early, through a stop or
    // a failed iteration, so that play() gets an error.
    announce("the stream stopped before it started");
    loop_ = nullptr;
    // The stream is released while its context still exists; conn, declared first, is destroyed
    // after this.
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  // Runs inside pa_mainloop_iterate and empties the server's queue. The callback gets interleaved
  // samples, not frames: 3840 bytes of float make 960 samples. They lie in libpulse's memory and
  // are valid only until the drop, so a callback that keeps them must copy.
  static void on_read(pa_stream* stream, size_t, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      // Zero bytes means there is nothing to read, and libpulse forbids a drop then.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // Null data with a nonzero size is a gap in the recording. It is dropped to move past it,
      // without passing silence on.
      if (data != nullptr) {
        if (self->config_.format == SampleFormat::I16) {
          self->on_data_(AudioBuffer(std::span<const int16_t>(static_cast<const int16_t*>(data), bytes / 2)));
        } else {
          self->on_data_(AudioBuffer(std::span<const float>(static_cast<const float*>(data), bytes / 4)));
        }
      }
      pa_stream_drop(stream);
    }
  }

  // Samples were lost, but the loop goes on and later ones still arrive.
  static void on_overflow(pa_stream*, void* self_ptr) {
    static_cast<PulseStream*>(self_ptr)->on_error_({StreamErrorKind::Xrun, "A buffer overrun occurred."});
  }

  const AudioDevice device_;
  const InputConfig config_;
  const AudioDataCallback on_data_;
  const StreamErrorCallback on_error_;
  std::atomic<bool> stop_{false};
  std::atomic<pa_mainloop*> loop_{nullptr};
  std::thread thread_;
};

// Keeps no state: each query opens its own Connection and spends one QUERY_BUDGET on connecting
// and all its requests together.
class PulseAudioHost final : public AudioHost {
 public:
  common::Result<std::vector<AudioDevice>> devices() override {
    Connection conn;
    const auto deadline = std::chrono::steady_clock::now() + QUERY_BUDGET;
    if (auto error = conn.connect(deadline)) return common::Error("enumeration_failed", *error);
    std::vector<AudioDevice> out;
    auto* op = pa_context_get_source_info_list(
        conn.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* list) {
          // libpulse calls this once per source, then once more with a nonzero eol and no source
          // to read.
          if (eol == 0 && info != nullptr) static_cast<std::vector<AudioDevice>*>(list)->push_back(device_of(*info));
        },
        &out);
    if (!conn.finish(op, deadline)) return common::Error("enumeration_failed", "the sound server did not list its sources");
    return out;
  }

  // Takes two requests: the server information gives only the default source's name, and source()
  // turns it into a device. Failure, timeout and no default all give nothing.
  std::optional<AudioDevice> default_input() override {
    Connection conn;
    const auto deadline = std::chrono::steady_clock::now() + QUERY_BUDGET;
    if (conn.connect(deadline)) return std::nullopt;
    std::string name;
    auto* op = pa_context_get_server_info(
        conn.context(),
        [](pa_context*, const pa_server_info* info, void* out) {
          if (info != nullptr && info->default_source_name != nullptr) {
            *static_cast<std::string*>(out) = info->default_source_name;
          }
        },
        &name);
    if (!conn.finish(op, deadline) || name.empty()) return std::nullopt;
    auto found = source(conn, name, deadline);
    if (!found) return std::nullopt;
    return found->first;
  }

  common::Result<InputConfig> default_input_config(const AudioDevice& device) override {
    Connection conn;
    const auto deadline = std::chrono::steady_clock::now() + QUERY_BUDGET;
    if (auto error = conn.connect(deadline)) return common::Error("config_failed", *error);
    auto found = source(conn, device.id, deadline);
    if (!found) return common::Error("config_failed", "The device is no longer available.");
    return found->second;
  }

  // Only checks and stores; the server is first contacted in play(), so a device that has gone
  // shows up there.
  common::Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device, const InputConfig& config,
                                                                  AudioDataCallback on_data,
                                                                  StreamErrorCallback on_error) override {
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16) {
      return common::Error("stream_build_failed", "The sound server reads 32-bit float or 16-bit samples only.");
    }
    // The upper bound also keeps run()'s cast of the channel count to 8 bits from cutting it.
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0) {
      return common::Error("stream_build_failed", "The input format is not valid.");
    }
    return std::unique_ptr<InputStream>(
        std::make_unique<PulseStream>(device, config, std::move(on_data), std::move(on_error)));
  }

 private:
  using Found = std::optional<std::pair<AudioDevice, InputConfig>>;
  // An unknown name leaves `found` empty, the same answer as a timeout. On timeout finish()
  // cancels the operation, so the callback cannot write to `found` after this returns.
  static Found source(Connection& conn, const std::string& name, std::chrono::steady_clock::time_point deadline) {
    Found found;
    auto* op = pa_context_get_source_info_by_name(
        conn.context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* out) {
          if (eol == 0 && info != nullptr) {
            *static_cast<Found*>(out) = std::make_pair(device_of(*info), config_of(info->sample_spec));
          }
        },
        &found);
    if (!conn.finish(op, deadline)) return std::nullopt;
    return found;
  }
};

}  // namespace

}  // namespace platform

// C linkage keeps the symbol name plain, so it can be looked up in the loaded module. The host's
// code lives in this module, which must stay loaded while the host or a stream from it exists.
extern "C" __attribute__((visibility("default"))) void sorvane_pulse_audio_host(
    std::shared_ptr<platform::AudioHost>* out) {
  *out = std::make_shared<platform::PulseAudioHost>();
}
