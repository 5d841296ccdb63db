/*
 * Opens the microphone for one dictation session and turns its buffers into meter frames and
 * recognizer chunks. start_audio_capture goes through fixed steps on the capture thread: pick the
 * device, read its config, start the recognizer, publish the queue, then build and play the
 * stream. From there the stream's callback does the work in process_audio on a shared
 * CallbackState, while the thread polls until the session is over and then lets the stream go. A
 * start step that fails reports through capture_failed and returns. release_after_input_loss ends
 * a session whose microphone went away.
 */
#include "dictation/audio_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "common/log.h"
#include "dictation/codes.h"
#include "platform/time_limit.h"
#include "text/unicode.h"

namespace dictation::capture {
namespace {

void print(const std::string& message) { common::write_out_line("[" + common::timestamp() + "] " + message); }
void print_err(const std::string& message) { common::write_err_line("[" + common::timestamp() + "] " + message); }

// Per capture: the "first" counters and the buffers the callback reuses.
struct CallbackState {
  // Fixed for the life of the stream and compared with current_session(), which tells buffers of a
  // replaced session apart.
  uint64_t session_id = 0;
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::shared_ptr<AudioQueue> queue;
  std::shared_ptr<overlay::audio_visualizer::Meter> meter;
  std::shared_ptr<overlay::audio_visualizer::FrameClock> clock;
  std::function<uint64_t()> current_session;
  std::function<void(const std::string&, const nlohmann::ordered_json&)> emit;
  std::function<void(uint64_t, std::string_view)> mark;
  // Counts callback buffers, not single sample frames. Like the two counters below, it is used
  // only for its step from 0 to 1, which marks a first time once.
  std::atomic<uint64_t> frames_captured{0};
  std::atomic<uint64_t> meter_frames{0};
  std::atomic<uint64_t> chunks_forwarded{0};
  std::vector<float> floats;  // the callback's own; callbacks of one stream never overlap
};

// One pass per device buffer: the samples become floats, the floats feed the meter, and the same
// floats become 16-bit samples for the queue. Only to_float differs between sample formats, so the
// later steps work on one scale.
template <typename Sample, typename ToFloat>
void process_audio(CallbackState& st, std::span<const Sample> samples, ToFloat to_float) {
  // A stream can still deliver after its session was replaced. Leaving here keeps that audio out
  // of the shared meter and out of the timing marks.
  if (st.current_session() != st.session_id) return;
  if (st.frames_captured.fetch_add(1) == 0) st.mark(st.session_id, "first_frame_captured");
  // A vector keeps its capacity on resize, so once the largest buffer has been seen this no longer
  // allocates on the audio thread.
  st.floats.resize(samples.size());
  std::transform(samples.begin(), samples.end(), st.floats.begin(), to_float);
  // The meter may have no frame to give for a chunk. Nothing is emitted then, but the chunk still
  // goes on to the recognizer.
  if (auto frame = st.meter->on_audio_chunk(st.floats, st.channels, st.rate, *st.clock,
                                            std::chrono::steady_clock::now())) {
    st.emit("audio-visualizer-frame", overlay::audio_visualizer::to_json(*frame, st.session_id));
    if (st.meter_frames.fetch_add(1) == 0) {
      print("[Visualizer] First local microphone frame emitted for session " + std::to_string(st.session_id) + ".");
    }
  }
  // A new vector for each buffer, because the queue takes it over; floats stays behind for the
  // next callback.
  AudioChunk chunk(st.floats.size());
  std::transform(st.floats.begin(), st.floats.end(), chunk.begin(), f32_to_i16);
  // push answers false only when the queue is closed. The && then skips the counter, so the mark
  // stands for the first chunk the queue accepted, not the first one offered.
  if (st.queue->push(std::move(chunk)) && st.chunks_forwarded.fetch_add(1) == 0) {
    st.mark(st.session_id, "first_frame_queued_for_asr");
    common::log_out("Dictation", "First audio chunk forwarded to transcription backend.");
  }
}

// Common end of a start step that failed: the timing fields are written first, then
// raise_completed tells that no transcript will come, and the event goes out last.
void capture_failed(const CaptureLink& link, uint64_t session_id, std::string_view kind) {
  link.field(session_id, "outcome", "error");
  link.field(session_id, "error_kind", kind);
  link.raise_completed(session_id);
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  link.emit("stream-reset", payload);
}

}  // namespace

// -32768 gives about -1.00003, just outside [-1, 1]; the clamp in f32_to_i16 turns it into -32767
// on the way back.
float i16_to_f32(int16_t s) { return static_cast<float>(s) / 32767.0f; }
// The middle of 0 to 65535 is 32767.5, so 0 gives -1 and 65535 gives 1. No input gives exactly 0:
// 32768 gives about 0.000015.
float u16_to_f32(uint16_t u) { return (static_cast<float>(u) - 32767.5f) / 32767.5f; }
int16_t f32_to_i16(float x) {
  // NaN has to leave before the cast, since converting it to an integer is undefined behaviour.
  if (std::isnan(x)) return 0;
  // The clamp keeps the product inside int16_t, and the cast cuts towards zero: 0.5 gives 16383.5
  // and then 16383, while 2.0 gives 32767.
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

std::optional<std::string> device_name(const platform::AudioDevice& device) {
  if (!device.name) return std::nullopt;
  std::string name(text::unicode::trim(*device.name));
  if (name.empty()) return std::nullopt;
  return name;
}

common::Result<std::pair<platform::AudioDevice, std::string>> default_input_device(platform::AudioHost& host) {
  auto device = host.default_input();
  if (!device) return common::Error(codes::NO_INPUT_DEVICE, "No input device found");
  // resolve_input_device compares with this same word to leave the name out of its warning, so the
  // two must change together.
  std::string name = device_name(*device).value_or("Unknown");
  return std::make_pair(std::move(*device), std::move(name));
}

common::Result<ResolvedInputDevice> resolve_input_device(platform::AudioHost& host,
                                                         const std::optional<std::string>& saved_name) {
  // Answers with the default device and a full sentence, such as: Saved microphone "Desk" is
  // unavailable. Using system default (Built-in). A default without a name drops the brackets.
  // When there is no default either, the error is returned.
  auto fallback = [&](const std::string& warning_head) -> common::Result<ResolvedInputDevice> {
    auto def = default_input_device(host);
    if (!def) return def.error();
    const std::string suffix = def->second == "Unknown" ? "" : " (" + def->second + ")";
    return ResolvedInputDevice{def->first, def->second, warning_head + suffix + "."};
  };
  if (!saved_name) {
    auto def = default_input_device(host);
    if (!def) return def.error();
    return ResolvedInputDevice{def->first, def->second, std::nullopt};
  }
  auto devices = host.devices();
  if (!devices) {
    return fallback("Couldn't inspect saved microphone \"" + *saved_name + "\" (" + devices.error().message +
                    "). Using system default");
  }
  for (const auto& device : *devices) {
    if (!device.supports_input) continue;
    auto name = device_name(device);
    // The device's name is trimmed here, so saved_name must be trimmed too, as
    // load_selected_input_device does. When two inputs share a name, the first one listed wins.
    if (name && *name == *saved_name) return ResolvedInputDevice{device, *saved_name, std::nullopt};
  }
  return fallback("Saved microphone \"" + *saved_name + "\" is unavailable. Using system default");
}

std::optional<std::string> load_selected_input_device(const text::SettingsReader& read) {
  auto value = read("inputDevice");
  if (!value || !value->is_string()) return std::nullopt;
  std::string name(text::unicode::trim(value->get<std::string>()));
  if (name.empty()) return std::nullopt;
  return name;
}

common::Result<nlohmann::ordered_json> list_input_devices(platform::AudioHost& host) {
  nlohmann::ordered_json out;
  auto def = host.default_input();
  auto default_name = def ? device_name(*def) : std::nullopt;
  out["defaultDevice"] = default_name ? nlohmann::ordered_json(*default_name) : nlohmann::ordered_json(nullptr);
  auto devices = host.devices();
  if (!devices) {
    return common::Error(codes::ENUMERATION_FAILED, "Failed to enumerate input devices: " + devices.error().message);
  }
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  std::set<std::string> seen;
  for (const auto& device : *devices) {
    if (!device.supports_input) continue;
    auto name = device_name(device);
    // The set only decides whether a name is new. The array keeps the backend's order, which the
    // set would lose by sorting.
    if (name && seen.insert(*name).second) names.push_back(*name);
  }
  out["devices"] = std::move(names);
  return out;
}

void start_audio_capture(const CaptureEnv& env, const CaptureLink& link, uint64_t session_id) {
  print("Initializing audio capture...");
  link.mark(session_id, "device_resolve_start");
  auto resolved = resolve_input_device(*env.audio, env.saved_device);
  if (!resolved) {
    print_err(resolved.error().message);
    capture_failed(link, session_id, "device_resolve_failed");
    return;
  }
  // A substitute device is not a failure: the warning is sent and the start goes on.
  if (resolved->warning) {
    nlohmann::ordered_json payload;
    payload["sessionId"] = session_id;
    payload["message"] = *resolved->warning;
    link.emit("audio-device-warning", payload);
    link.dev_log("[Audio] " + *resolved->warning);
  }
  link.mark(session_id, "device_resolve_complete");
  print("Using input device: " + resolved->name);

  auto config = env.audio->default_input_config(resolved->device);
  if (!config) {
    print_err("Failed to get default input config: " + config.error().message);
    capture_failed(link, session_id, "input_config_failed");
    return;
  }
  print("Default input config: " + platform::describe(*config));
  // The meter is shared through env, so what an earlier session left in it is cleared before this
  // stream can feed it.
  env.meter->clear_state();
  link.mark(session_id, "input_config_resolved");

  common::log_out("Dictation", "Starting ElevenLabs transcription: sample_rate=" + std::to_string(config->sample_rate) +
                                   " channels=" + std::to_string(config->channels));
  link.mark(session_id, "asr_session_spawned");
  // Needs the device's rate and channel count, so it comes after the config; it comes before the
  // stream so that the queue exists when the first buffer arrives.
  auto queue = link.start_recognizer(session_id, config->sample_rate, config->channels);
  // The session may have ended during the steps above. The refused queue is then closed here,
  // which lets a pop waiting on it drain and return nothing.
  if (!link.publish_queue(session_id, queue)) {
    common::log_out("Dictation", "Session " + std::to_string(session_id) +
                                     " ended before audio startup completed; discarding its transcription sender.");
    link.raise_completed(session_id);
    queue->close();
    return;
  }

  // Shared because the data callback keeps its own copy of the pointer, so the state lives as long
  // as that callback does.
  auto st = std::make_shared<CallbackState>();
  st->session_id = session_id;
  st->rate = config->sample_rate;
  st->channels = config->channels;
  st->queue = queue;
  st->meter = env.meter;
  st->clock = std::make_shared<overlay::audio_visualizer::FrameClock>(std::chrono::steady_clock::now());
  st->current_session = link.current_session;
  st->emit = link.emit;
  st->mark = link.mark;

  if (config->format == platform::SampleFormat::Other) {
    print_err("Unsupported sample format: " + platform::sample_format_name(config->format, config->other_format_name));
    capture_failed(link, session_id, "unsupported_sample_format");
    return;
  }
  auto on_data = [st](const platform::AudioBuffer& buffer) {
    if (auto f = std::get_if<std::span<const float>>(&buffer)) {
      process_audio(*st, *f, [](float x) { return x; });
    } else if (auto i = std::get_if<std::span<const int16_t>>(&buffer)) {
      process_audio(*st, *i, i16_to_f32);
    } else if (auto u = std::get_if<std::span<const uint16_t>>(&buffer)) {
      process_audio(*st, *u, u16_to_f32);
    }
  };
  // Runs on the stream's error thread and holds copies rather than a reference to link. Only a
  // lost device or an invalid config ends the session; other errors are just logged.
  auto on_error = [input_lost = link.input_lost, session_id](const platform::StreamError& error) {
    print_err("Audio stream error: " + error.message);
    if (error.kind == platform::StreamErrorKind::DeviceUnavailable ||
        error.kind == platform::StreamErrorKind::ConfigInvalid) {
      input_lost(session_id);
    }
  };
  auto stream = env.audio->build_input_stream(resolved->device, *config, on_data, on_error);
  if (!stream) {
    print_err("Failed to build input stream: " + stream.error().message);
    capture_failed(link, session_id, "stream_build_failed");
    return;
  }
  link.mark(session_id, "audio_stream_built");
  if (auto played = (*stream)->play(); !played) {
    print_err("Failed to play stream: " + played.error().message);
    capture_failed(link, session_id, "stream_play_failed");
    return;
  }
  link.mark(session_id, "audio_stream_started");
  print("Audio stream started successfully.");

  // Returning would destroy the stream, so the thread waits here. Both tests are needed: when a
  // newer session is already recording, only the id shows that this one is over.
  while (link.is_recording_active() && link.current_session() == session_id) {
    std::this_thread::sleep_for(KEEP_ALIVE_POLL);
  }
  print("Audio stream thread terminating.");
  stream->reset();
}

// A clock at or before the epoch gives 1, and so does one less than a millisecond past it, because
// the cast cuts to 0. This keeps the promise of note_input_lost that the stamp is not 0.
uint64_t hold_stamp(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms <= 0 ? 1 : static_cast<uint64_t>(ms);
}

void release_after_input_loss(const InputLossLink& link, uint64_t session_id) {
  // The report comes from another thread and may arrive late. Without this test it would start a
  // hold and show an error for a session that had already ended.
  if (!link.is_current_recording(session_id)) return;
  // Noted before the release, so the hold is already recorded when the session ends.
  link.note_input_lost(session_id, hold_stamp(platform::wall_now(link.clock.get())));
  link.field(session_id, "input_lost", "device_unavailable");
  link.show_error(std::string(INPUT_LOST_MESSAGE));
  link.dev_log("[Audio] Input lost during session " + std::to_string(session_id) + "; releasing.");
  link.release_session(session_id);
}

}  // namespace dictation::capture
