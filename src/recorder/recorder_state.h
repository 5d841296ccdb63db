// The recorder area's state, one object the App owns: the one meeting
// recording (its slot), what a recording shares with its capture, the
// recorder window's placement, and the way a recording's capture is started.
//
//   auto recorder = app.state<recorder::RecorderState>();
//   auto now = recorder->with_slot([](std::optional<recorder::Active>& slot) { return slot.has_value(); });
//
// The slot holds a recording from the moment its start succeeds until its
// finishing releases it. Its lock is held only for short sections: never
// while waiting for the capture, never across a call into the meeting store;
// the pause event is the one emit made inside it. `levels` are locked before
// `sightings` when both are held. The placement has a lock of its own, never
// held across window calls or event emission.
//
// Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "meetings/store.h"
#include "platform/audio_host.h"
#include "platform/time_limit.h"
#include "recorder/meeting_hints/sighting.h"

namespace host {
class App;
}

namespace recorder {

class LiveTranscript;

// One written 100 ms tick's loudness: RMS of the microphone (after gain, 0
// while a dictation runs) and of the computer's audio, each ÷ 32,768. Entry i
// covers the recording from i × 0.1 s.
struct TickLevels {
  float microphone = 0;
  float system = 0;
};
struct Levels {
  std::mutex mu;  // guards ticks; taken before Sightings::mu
  std::vector<TickLevels> ticks;
};

// The names read off the meeting window, as the screen-name watcher
// delivers them (recorder/meeting_hints/sighting.h).
using Sighting = meeting_hints::Sighting;
struct Sightings {
  std::mutex mu;  // guards list
  std::vector<Sighting> list;
};

// What a recording's capture is started with.
struct CaptureRequest {
  std::string meeting_id;
  std::filesystem::path wav;  // "audio.wav" in the meeting folder
  bool microphone = true;
  bool system = false;        // also the computer's own audio
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<Levels> levels;
  // Every block appended to the recording file, on the capture thread, in order (the live
  // transcript's feed); must not wait.
  std::function<void(std::span<const int16_t>)> written;
};

// A running capture, as its starter and the recording see it.
class Capture {
 public:
  virtual ~Capture() = default;
  // Waits until the capture reports its start or `limit` passes: whether the
  // computer's audio runs, or the capture's failure sentence; nothing when no
  // report came in time (or the capture ended without one).
  virtual std::optional<common::Result<bool>> started(const platform::TimeLimit& limit) = 0;
  // Waits until the capture has ended (its stop flag is set, or it ended by
  // itself). Blocking: the blocking pool.
  virtual void join() = 0;
  // Called after the stop flag is set: a capture waiting for its next tick
  // looks at the flag at once.
  virtual void wake() {}
};
// Starts the capture of a recording; called on the blocking pool.
using CaptureStarter = std::function<std::unique_ptr<Capture>(host::App&, CaptureRequest)>;

// What a recording reads of the dictation, handed over by the program at
// start-up: whether a dictation is under way (the recording's microphone is
// silent meanwhile) and the microphone the user chose. Without them a
// recording never hears of a dictation and opens the system's default input.
struct DictationPort {
  std::function<bool()> dictating;
  std::function<common::Result<platform::AudioDevice>()> microphone;
};

// The one recording.
struct Active {
  std::string meeting_id;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<Levels> levels;
  std::shared_ptr<Sightings> sightings;
  bool system_audio_started = false;
  // Capture has ended or is ending: the recording is finishing.
  bool stopping = false;
  std::shared_ptr<Capture> capture;
  // A local or hybrid recording's transcript as it goes; none for a cloud one.
  std::shared_ptr<LiveTranscript> live;
  // The program is leaving: the finishing gives up its cloud pass.
  std::shared_ptr<std::atomic<bool>> leaving;
  // The meeting's busy mark from its creation, held until the recording is released.
  std::optional<meetings::MeetingStore::BusyMark> mark;
};

// The recorder window's placement as its page sees it.
struct Layout {
  bool docked = false;
  bool can_dock = true;
  double notch_width = 0;
  double bar_height = 0;
};
// The placement's working state (its own lock).
struct Placement {
  std::optional<std::pair<double, double>> pending_size;     // asked for while a pop-out settles
  std::optional<std::pair<double, double>> expected_origin;  // the origin the program set last
  double notch_width = 0;
  double bar_height = 0;
  bool docked = false;
  bool dragging = false;
  bool armed = false;
  bool hovering = false;
  bool popping = false;
  bool watching = false;  // the hover watch runs
};

class RecorderState {
 public:
  // `capture`: how a recording's capture starts; none: recordings can't start
  // yet (the start answers "meeting_record_start is not available yet.").
  explicit RecorderState(CaptureStarter capture = nullptr) : capture_(std::move(capture)) {}
  RecorderState(const RecorderState&) = delete;
  RecorderState& operator=(const RecorderState&) = delete;

  const CaptureStarter& capture_starter() const { return capture_; }

  void connect_dictation(DictationPort port) {
    std::lock_guard lock(port_mu_);
    dictation_ = std::move(port);
  }
  DictationPort dictation_port() {
    std::lock_guard lock(port_mu_);
    return dictation_;
  }

  // Runs `section` under the slot's lock and answers what it answers.
  template <typename F>
  auto with_slot(F&& section) {
    std::lock_guard lock(slot_mu_);
    return section(slot_);
  }
  template <typename F>
  auto with_placement(F&& section) {
    std::lock_guard lock(placement_mu_);
    return section(placement_);
  }
  Layout layout();

 private:
  const CaptureStarter capture_;
  std::mutex port_mu_;  // guards dictation_
  DictationPort dictation_;
  std::mutex slot_mu_;  // guards slot_
  std::optional<Active> slot_;
  std::mutex placement_mu_;  // guards placement_
  Placement placement_;
};

}  // namespace recorder
