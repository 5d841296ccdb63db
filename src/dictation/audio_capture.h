// The microphone side of a dictation: which device to open, the capture
// thread that keeps its stream open while the session lasts, the per-buffer
// step that feeds the meter and the recognizer, and the release after the
// microphone is lost.
//
//   dictation::capture::CaptureLink link = ...;          // the session's cells and outputs
//   std::thread([env, link, id] { dictation::capture::start_audio_capture(env, link, id); }).detach();
//
// The session's cells (whether a dictation records, the current session, the
// published queue) belong to the session; the capture reaches them only
// through CaptureLink, whose members are called from the capture thread, the
// audio callback (none of them) and the stream's error thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "dictation/audio_queue.h"
#include "overlay/audio_visualizer.h"
#include "platform/audio_host.h"
#include "platform/time_limit.h"
#include "text/settings_source.h"

namespace dictation::capture {

inline constexpr std::string_view INPUT_LOST_MESSAGE = "Microphone disconnected. Kept what you said so far.";
inline constexpr std::chrono::milliseconds INPUT_LOST_HOLD{30000};
inline constexpr std::chrono::milliseconds KEEP_ALIVE_POLL{10};

// Sample conversions of the capture: to float for the meter, to 16-bit for
// the recognizer (clamped to [-1, 1], times 32767, truncated; NaN gives 0).
float i16_to_f32(int16_t s);
float u16_to_f32(uint16_t u);
int16_t f32_to_i16(float x);

// The device's name trimmed; nothing when unreadable or blank.
std::optional<std::string> device_name(const platform::AudioDevice& device);

struct ResolvedInputDevice {
  platform::AudioDevice device;
  std::string name;
  std::optional<std::string> warning;  // the saved microphone could not be used
};

// The default input device and its name ("Unknown" without one); the error
// "No input device found" when there is none.
common::Result<std::pair<platform::AudioDevice, std::string>> default_input_device(platform::AudioHost& host);
// The saved device by exact name among the input devices, else the default
// with a warning sentence.
common::Result<ResolvedInputDevice> resolve_input_device(platform::AudioHost& host,
                                                         const std::optional<std::string>& saved_name);

// "inputDevice" trimmed, when it is a non-blank string.
std::optional<std::string> load_selected_input_device(const text::SettingsReader& read);

// {"defaultDevice": name|null, "devices": [names]}: input devices with a
// name, the first of each name, in the backend's order. Error message:
// "Failed to enumerate input devices: …".
common::Result<nlohmann::ordered_json> list_input_devices(platform::AudioHost& host);

// What the capture needs of the session and the rest of the program. Every
// member must be set.
struct CaptureLink {
  // A dictation is capturing.
  std::function<bool()> is_recording_active;
  // The latest session's id.
  std::function<uint64_t()> current_session;
  // Under the session's recording lock: when `session` is still current and
  // recording, installs its queue (closing the one installed before) and
  // answers true; otherwise false and nothing changes.
  std::function<bool(uint64_t session, std::shared_ptr<AudioQueue> queue)> publish_queue;
  // Starts the recognizer for the session; its audio queue.
  std::function<std::shared_ptr<AudioQueue>(uint64_t session, uint32_t rate, uint16_t channels)> start_recognizer;
  // The session's transcript will never come (raised only).
  std::function<void(uint64_t session)> raise_completed;
  // The microphone went away during `session`. Called on the stream's error
  // thread, while the stream lives: it hands the release to a thread of its
  // own (one the application joins before it goes) and returns at once.
  std::function<void(uint64_t session)> input_lost;
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;
  std::function<void(const std::string& line)> dev_log;
  std::function<void(uint64_t session, std::string_view mark)> mark;
  std::function<void(uint64_t session, std::string_view name, std::string_view value)> field;
};

struct CaptureEnv {
  std::shared_ptr<platform::AudioHost> audio;
  std::shared_ptr<overlay::audio_visualizer::Meter> meter;
  std::optional<std::string> saved_device;  // load_selected_input_device at the press
};

// The capture thread's body: resolves and opens the device, starts the
// recognizer, publishes its queue and keeps the stream open while the
// session is current and recording (checked every 10 ms). Returns when the
// session is over or a start step failed.
void start_audio_capture(const CaptureEnv& env, const CaptureLink& link, uint64_t session_id);

// What the input-loss release needs of the session.
struct InputLossLink {
  // True when `session` is the current one and a dictation records.
  std::function<bool(uint64_t session)> is_current_recording;
  // Remembers the lost session and the hold's start (wall-clock ms, never 0).
  std::function<void(uint64_t session, uint64_t hold_since_ms)> note_input_lost;
  // Shows a message on the overlay pill.
  std::function<void(const std::string& message)> show_error;
  // Releases this session only, as if its hotkey had been let go.
  std::function<void(uint64_t session)> release_session;
  std::function<void(const std::string& line)> dev_log;
  std::function<void(uint64_t session, std::string_view name, std::string_view value)> field;
  // The hold's start is read on it (the App's); nothing: the system's.
  std::shared_ptr<const platform::Clock> clock;
};

// The microphone of `session` is gone: keeps what was said, releases the
// session and holds off new presses. Nothing when the session already ended.
void release_after_input_loss(const InputLossLink& link, uint64_t session_id);

// Wall-clock milliseconds since the Unix epoch for the hold: at least 1.
uint64_t hold_stamp(std::chrono::system_clock::time_point now);

}  // namespace dictation::capture
