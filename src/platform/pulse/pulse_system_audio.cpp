// The computer's audio through the PulseAudio client library, in the module
// sorvane-pulse.so beside the microphones (platform/pulse_system_audio.h):
// the monitor source of the server's default sink, in the sink's own format.
#include "platform/pulse_system_audio.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/pulse/connection.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using pulse::Connection;
using pulse::QUERY_BUDGET;
using Clock = std::chrono::steady_clock;

constexpr const char* STREAM_NAME = "Meeting computer audio";
constexpr const char* UNSUPPORTED = "system_audio_unsupported";
constexpr const char* FAILED = "system_audio_failed";

// The default sink: where its mix can be recorded and in what format.
struct Monitor {
  // Kept so that on_sink_event can tell changes of this sink from those of other sinks.
  uint32_t sink_index = PA_INVALID_INDEX;
  std::string source;  // the sink's monitor source
  pa_sample_spec sample_format{};
  pa_channel_map map{};
};

struct SinkAnswer {
  std::optional<Monitor> monitor;
};

// The library calls this once for the sink and once more with eol set and no info, so the guard
// keeps the end marker from being read as a sink. The name is copied into a std::string because
// the info struct is valid only during the call.
void read_sink(pa_context*, const pa_sink_info* info, int eol, void* out) {
  if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) return;
  Monitor m;
  m.sink_index = info->index;
  m.source = info->monitor_source_name;
  m.sample_format = info->sample_spec;
  m.map = info->channel_map;
  static_cast<SinkAnswer*>(out)->monitor = std::move(m);
}

// The sink `name`'s monitor, or nothing.
std::optional<Monitor> sink_monitor(Connection& conn, const std::string& name, Clock::time_point deadline) {
  SinkAnswer answer;
  if (!conn.finish(pa_context_get_sink_info_by_name(conn.context(), name.c_str(), &read_sink, &answer), deadline)) {
    return std::nullopt;
  }
  return answer.monitor;
}

// The default sink's monitor on a connected server; the unsupported error
// when there is none.
std::variant<Monitor, common::Error> default_monitor(Connection& conn, Clock::time_point deadline) {
  std::string sink;
  auto* op = pa_context_get_server_info(
      conn.context(),
      [](pa_context*, const pa_server_info* info, void* out) {
        if (info != nullptr && info->default_sink_name != nullptr) *static_cast<std::string*>(out) = info->default_sink_name;
      },
      &sink);
  const bool answered = conn.finish(op, deadline);
  std::optional<Monitor> monitor;
  // The name stays empty when the server reports no default sink; that, a timeout and a sink
  // without a monitor all end in the same unsupported error.
  if (answered && !sink.empty()) monitor = sink_monitor(conn, sink, deadline);
  // Checked before the format is overwritten below, so a rate or channel count the library rejects
  // does not reach pa_stream_new.
  if (!monitor || !pa_sample_spec_valid(&monitor->sample_format)) {
    return common::Error(UNSUPPORTED, "The sound output has no monitor source to record the computer's audio from.");
  }
  // The mix is read as 32-bit floats; the server converts other formats.
  monitor->sample_format.format = PA_SAMPLE_FLOAT32LE;
  return *monitor;
}

common::Error no_server(const std::string& why) {
  return common::Error(UNSUPPORTED,
                       "Recording the computer's audio needs a PulseAudio or PipeWire sound server (" + why + ").");
}

// A record stream on the monitor, its state driven by the connection's loop.
pa_stream* open_stream(Connection& conn, const Monitor& monitor, pa_stream_flags_t extra) {
  pa_stream* stream = pa_stream_new(conn.context(), STREAM_NAME, &monitor.sample_format, &monitor.map);
  if (stream == nullptr) return nullptr;
  pa_buffer_attr attr{};
  // All bits set leaves the maximum buffer length to the server.
  attr.maxlength = static_cast<uint32_t>(-1);
  // The buffer time becomes bytes in the stream's format: at 48000 Hz, stereo, 4-byte floats, each
  // 10 ms is 480 * 2 * 4 = 3840 bytes.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(
      static_cast<pa_usec_t>(std::chrono::microseconds(SYSTEM_AUDIO_BUFFER).count()), &monitor.sample_format));
  // ADJUST_LATENCY asks the server to fit the source's latency to fragsize. DONT_MOVE ties the
  // stream to this monitor, which matters because on_sink_event follows the format of this one
  // sink only.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | extra);
  if (pa_stream_connect_record(stream, monitor.source.c_str(), &attr, flags) < 0) {
    pa_stream_unref(stream);
    return nullptr;
  }
  return stream;
}

// Accepts null because a failed reopen leaves run without a stream. The read callback goes first,
// so on_read is not called for a stream being torn down.
void close_stream(pa_stream* stream) {
  if (stream == nullptr) return;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

// One recording with its own thread. start() launches run() and waits for its first verdict; after
// that the thread alone owns the connection and stream, and the destructor reaches it only through
// stop_ and loop_.
class PulseCapture final : public SystemAudioCapture {
 public:
  explicit PulseCapture(SystemAudioCallback on_buffer) : on_buffer_(std::move(on_buffer)) {}

  ~PulseCapture() override {
    // Set before the wakeup, so the loop finds it true when the blocking iterate returns. Holding
    // loop_mu_ during the wakeup keeps run() from getting past set_loop(nullptr) and ending the
    // connection meanwhile.
    stop_ = true;
    {
      std::lock_guard<std::mutex> lock(loop_mu_);
      if (loop_ != nullptr) pa_mainloop_wakeup(loop_);
    }
    if (thread_.joinable()) thread_.join();
  }

  common::Status start() {
    // Shared with the thread: it may answer after this wait gave up.
    auto started = std::make_shared<std::promise<std::optional<common::Error>>>();
    auto answer = started->get_future();
    thread_ = std::thread([this, started] { run(*started); });
    // run() spends up to one budget on connecting and queries and a second on the stream; the
    // extra second lets its own, more exact error arrive first. With a two-second budget this
    // waits five seconds.
    if (answer.wait_for(QUERY_BUDGET * 2 + 1s) != std::future_status::ready) {
      return common::Error(FAILED, "Couldn't start system audio (start: the sound server did not answer in time).");
    }
    if (auto error = answer.get()) return *error;
    return common::ok_status();
  }

 private:
  void run(std::promise<std::optional<common::Error>>& started) {
    Connection conn;
    bool announced = false;
    // A promise takes one value and throws on a second, so later calls do nothing. That lets the
    // loop call this on each pass and the exit path call it unconditionally.
    auto announce = [&](std::optional<common::Error> error) {
      if (!announced) started.set_value(std::move(error));
      announced = true;
    };
    const auto deadline = Clock::now() + QUERY_BUDGET;
    if (auto error = conn.connect(deadline)) return announce(no_server(*error));
    auto found = default_monitor(conn, deadline);
    if (auto* error = std::get_if<common::Error>(&found)) return announce(*error);
    monitor_ = std::get<Monitor>(found);
    // From here the destructor can wake the loop. Before this, it waits for the queries above to
    // finish or reach their deadline.
    set_loop(conn.loop());

    // A change of the sink's format reopens the stream in the new one, so
    // the mix is never converted twice.
    pa_context_set_subscribe_callback(conn.context(), &PulseCapture::on_sink_event, this);
    if (auto* op = pa_context_subscribe(conn.context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    pa_stream* stream = connect(conn);
    if (stream == nullptr) {
      set_loop(nullptr);
      return announce(common::Error(FAILED, "Couldn't start system audio (stream: " + conn.error_text() + ")."));
    }
    bool reported = false;
    while (!stop_.load()) {
      // The flag is raised by a callback inside pa_mainloop_iterate; the stream is replaced here,
      // between iterations, rather than from within the library's own dispatch.
      if (reopen_) {
        reopen_ = false;
        close_stream(stream);
        stream = connect(conn);
        if (stream == nullptr) break;
      }
      const auto state = pa_stream_get_state(stream);
      if (state == PA_STREAM_READY) announce(std::nullopt);
      // A stream still being created counts as good, so a fresh or reopened one passes. Failure
      // before the announcement goes to start()'s caller; afterwards there is nobody waiting, so
      // it goes to stderr.
      if (!PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(conn.context()))) {
        if (!announced) {
          announce(common::Error(FAILED, "Couldn't start system audio (stream: " + conn.error_text() + ")."));
        } else if (!reported) {
          reported = true;
          std::fprintf(stderr, "[Meetings] The computer audio stopped: %s\n", conn.error_text().c_str());
        }
        break;
      }
      if (!announced && Clock::now() > deadline + QUERY_BUDGET) {
        announce(common::Error(FAILED, "Couldn't start system audio (start: the sound server did not answer in time)."));
        break;
      }
      // Blocks until there is an event or a wakeup. on_read and on_sink_event run inside this
      // call, on this thread.
      if (pa_mainloop_iterate(conn.loop(), 1, nullptr) < 0) break;
    }
    // Covers exits that reached no verdict, such as a stop before the stream was ready; without it
    // start() would wait out its whole timeout. Does nothing if a verdict was already given.
    announce(common::Error(FAILED, "Couldn't start system audio (start: the stream stopped before it started)."));
    set_loop(nullptr);
    close_stream(stream);
  }

  // The loop the destructor wakes; cleared before the connection that owns it ends.
  void set_loop(pa_mainloop* loop) {
    std::lock_guard<std::mutex> lock(loop_mu_);
    loop_ = loop;
  }

  // Opens from monitor_ as it is now, so a reopen picks up the format on_sink_event stored.
  pa_stream* connect(Connection& conn) {
    pa_stream* stream = open_stream(conn, monitor_, PA_STREAM_NOFLAGS);
    if (stream != nullptr) pa_stream_set_read_callback(stream, &PulseCapture::on_read, this);
    return stream;
  }

  static void on_read(pa_stream* stream, size_t, void* self_ptr) {
    auto* self = static_cast<PulseCapture*>(self_ptr);
    // The stream's own format: the sink's may already have moved on.
    const pa_sample_spec stream_format = *pa_stream_get_sample_spec(stream);
    const size_t frame_values = stream_format.channels;
    const void* data = nullptr;
    size_t bytes = 0;
    // One callback may find several fragments queued, so it drains them all. An empty peek has
    // nothing to drop and ends the loop, while a hole has a length and must be dropped like data.
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data absent) carries nothing to hand on.
      const size_t values = bytes / sizeof(float) / frame_values * frame_values;
      if (data != nullptr && values > 0) {
        // The span points into the library's buffer and is valid only until pa_stream_drop, so a
        // receiver that keeps samples must copy them. It runs on the loop thread, and a slow one
        // delays the next read.
        self->on_buffer_({.samples = std::span<const float>(static_cast<const float*>(data), values),
                          .sample_rate = stream_format.rate,
                          .channels = stream_format.channels});
      }
      pa_stream_drop(stream);
    }
  }

  static void on_sink_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self_ptr) {
    auto* self = static_cast<PulseCapture*>(self_ptr);
    // The type also carries the facility bits, so it is masked before comparing.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE || index != self->monitor_.sink_index) {
      return;
    }
    auto* op = pa_context_get_sink_info_by_index(
        context, index,
        [](pa_context*, const pa_sink_info* info, int eol, void* p) {
          auto* capture = static_cast<PulseCapture*>(p);
          if (eol != 0 || info == nullptr || !pa_sample_spec_valid(&info->sample_spec)) return;
          pa_sample_spec& now = capture->monitor_.sample_format;
          // Sinks also send change events for things like volume; only a new rate or channel
          // count, say 48000 to 44100 Hz, is worth a reopen.
          if (info->sample_spec.rate == now.rate && info->sample_spec.channels == now.channels) return;
          // `now` refers into monitor_, so these assignments update what connect() uses. The
          // sample format is left alone and stays 32-bit float.
          now.rate = info->sample_spec.rate;
          now.channels = info->sample_spec.channels;
          capture->monitor_.map = info->channel_map;
          capture->reopen_ = true;
        },
        self);
    // Releases only this reference; the pending query still completes and calls back.
    if (op != nullptr) pa_operation_unref(op);
  }

  const SystemAudioCallback on_buffer_;
  // The loop thread's own (the callbacks run on it).
  Monitor monitor_;
  // Needs no atomic: it is set in a callback and read in run(), both on the loop thread.
  bool reopen_ = false;
  std::atomic<bool> stop_{false};
  std::mutex loop_mu_;
  pa_mainloop* loop_ = nullptr;  // guarded by loop_mu_
  std::thread thread_;
};

class PulseSystemAudio final : public SystemAudio {
 public:
  SystemAudioStatus status() override {
    Connection conn;
    const auto deadline = Clock::now() + QUERY_BUDGET;
    // connect() returns an error text on failure, so a true value here means no server.
    if (conn.connect(deadline)) return SystemAudioStatus::Unsupported;
    auto found = default_monitor(conn, deadline);
    if (!std::holds_alternative<Monitor>(found)) return SystemAudioStatus::Unsupported;
    // The monitor must also open: a server may refuse this client its sources.
    pa_stream* stream = open_stream(conn, std::get<Monitor>(found), PA_STREAM_START_CORKED);
    if (stream == nullptr) return refused(conn);
    // Ends when the server accepts or refuses the stream, or when the deadline passes.
    while (pa_stream_get_state(stream) == PA_STREAM_CREATING && conn.iterate_until(deadline)) {
    }
    const bool ready = pa_stream_get_state(stream) == PA_STREAM_READY;
    // The context's error is read before close_stream, whose own calls could change it.
    const auto status = ready ? SystemAudioStatus::Granted : refused(conn);
    close_stream(stream);
    return status;
  }

  common::Result<std::unique_ptr<SystemAudioCapture>> start(SystemAudioCallback on_buffer) override {
    auto capture = std::make_unique<PulseCapture>(std::move(on_buffer));
    // On failure the capture is destroyed on return, which stops and joins its thread.
    if (auto st = capture->start(); !st) return st.take_error();
    return std::unique_ptr<SystemAudioCapture>(std::move(capture));
  }

 private:
  // Only an access error counts as Denied; other causes, a timeout included, are Unsupported.
  static SystemAudioStatus refused(Connection& conn) {
    return pa_context_errno(conn.context()) == PA_ERR_ACCESS ? SystemAudioStatus::Denied
                                                             : SystemAudioStatus::Unsupported;
  }
};

}  // namespace
}  // namespace platform

// Unmangled and exported because PulseModuleObject looks it up by this name and calls it through a
// cast pointer, so name and signature must match that side.
extern "C" __attribute__((visibility("default"))) void sorvane_pulse_system_audio(
    std::shared_ptr<platform::SystemAudio>* out) {
  *out = std::make_shared<platform::PulseSystemAudio>();
}
