// A meeting recording's capture: the thread that opens the microphone and the
// computer's audio, reports whether it could, and then every 100 ms mixes
// 1,600 samples of each into "audio.wav", notes the tick's levels and tells
// the windows with "meeting-recorder".
//
//   recorder::RecorderState state(recorder::capture_starter({}));   // what the program records with
//   auto capture = state.capture_starter()(app, request);            // the thread runs
//   auto report = capture->started(limit);   // computer audio runs, or the failure's sentence
//   request.stop->store(true); capture->wake(); capture->join();
//
// The ticks fall on absolute instants of the App's clock (the start instant
// plus k × 100 ms), so a late tick is caught up and delays never add up; a
// test moves the clock by hand and every tick comes when it is due. A paused
// tick drains both sources and writes nothing. The file is written as it goes
// and its header brought up to date every 50 ticks, so a crash loses at most
// the last 5 s. The capture ends when stopped, after `max_samples` written
// samples (4 hours) or when the file cannot be written; it then closes the
// file, marks its recording finishing and lets the sources go.
//
// The tick loop itself (TickLoop) needs no App: the benchmark runs it alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "meeting_audio/wav_writer.h"
#include "platform/clock.h"
#include "recorder/mixing.h"
#include "recorder/recorder_state.h"
#include "recorder/system_audio.h"

namespace recorder {

inline constexpr const char* RECORDER_EVENT = "meeting-recorder";
inline constexpr std::chrono::milliseconds TICK{100};
// 4 hours at 16 kHz.
inline constexpr uint64_t MAX_SAMPLES = 230'400'000;
// Ticks between two flushes of the file.
inline constexpr uint64_t FLUSH_TICKS = 50;
inline constexpr const char* MICROPHONE_STREAM_NAME = "Meeting microphone";
// The microphone's buffers: half a tick each, so its stream wakes twice a
// tick rather than ten times (a dictation asks for the shortest).
inline constexpr std::chrono::milliseconds MICROPHONE_BUFFER{50};

// Starts the computer's audio for a recording (recorder/system_audio.h).
using SystemAudioStart = std::function<common::Result<system_audio::Capture>(host::App&, system_audio::Callback)>;

struct CaptureOptions {
  uint64_t max_samples = MAX_SAMPLES;
  SystemAudioStart system_audio;  // none: computer audio cannot be recorded
};

// The capture the program records with.
CaptureStarter capture_starter(CaptureOptions options);

// Waits on a clock's time, or until woken.
class ClockWaiter {
 public:
  explicit ClockWaiter(platform::Clock& clock);
  // Until `deadline` by the clock: true; false as soon as `stop` is set and
  // wake() called.
  bool wait_until(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop);
  void wake();

 private:
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t fired = 0;  // guarded by mu
  };
  platform::Clock& clock_;
  const bool real_;  // the real clock: its instants need no timer
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
};

// One tick as the windows hear of it ("meeting-recorder").
struct TickReport {
  uint64_t written = 0;  // samples in the file
  float mic_level = 0;
  float system_level = 0;
  bool paused = false;
};

// The ticking of one recording; run() returns when it ends.
struct TickLoop {
  const platform::Clock& clock;
  ClockWaiter& waiter;
  const std::atomic<bool>& stop;
  const std::atomic<bool>& paused;
  std::function<bool()> dictating;
  SampleQueue& microphone;
  SampleQueue& system;
  meeting_audio::WavWriter& wav;
  Levels& levels;
  std::function<void(const TickReport&)> on_tick;
  std::function<void(std::span<const int16_t>)> on_written;  // each block once it is in the file
  uint64_t max_samples = MAX_SAMPLES;

  // Ticks from now until stopped, full or failing to write; the samples written.
  uint64_t run();
};

// The payload of "meeting-recorder", its keys in order.
nlohmann::ordered_json recorder_event(const std::string& meeting_id, const TickReport& tick, bool system_audio,
                                      bool microphone);

}  // namespace recorder
