// Ending a capture: the hotkey's release, the loss of the microphone, and the
// computer waking from sleep while a session records.
//
//   dictation::release_recording(app, /*match_session=*/false, 0);   // what the hotkey release does
//   dictation::release_after_input_loss(app, session_id);            // from the capture's error callback
//   dictation::handle_system_wake(app);                              // the wake observer's callback
//
// The recording cells the press, the release and the wake share live in the
// App's RecordingCells (DictationState::recording):
//   - IS_RECORDING, behind one mutex that a release holds from its check
//     until it has started the finishing step, so no press can begin a
//     session in the middle of a release;
//   - the current session id, the highest completed one (only raised), the
//     cancellation epoch (raised only by an accepted press and the overlay's
//     panic reset);
//   - the published audio-queue sender (dropping it closes the queue), whose
//     mutex is only ever taken after IS_RECORDING's;
//   - the meeting recorder's "dictating" flag, the role flags, the input-loss
//     hold.
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "dictation/hotkey_parse.h"

namespace host {
class App;
}

namespace dictation {

struct DictationState;

// How long a press is refused after the microphone was lost mid-session.
inline constexpr std::chrono::milliseconds INPUT_LOST_HOLD{30'000};

class RecordingCells {
 public:
  RecordingCells() = default;
  RecordingCells(const RecordingCells&) = delete;
  RecordingCells& operator=(const RecordingCells&) = delete;
  // Waits for every finishing step.
  ~RecordingCells();

  // An accepted press: when nothing records and the input-loss hold (if any)
  // has passed by `now_ms` (wall-clock ms), the next session id becomes
  // current and recording, the epoch moves on, the meeting's dictating flag
  // and the role's flag are set. Nothing for an ignored press, which changes
  // nothing at all (the epoch included).
  std::optional<uint64_t> begin(HotkeyKind role, uint64_t now_ms);

  bool is_recording() const;
  uint64_t current_session() const { return current_.load(); }
  uint64_t reset_epoch() const { return epoch_.load(); }
  // The epoch plus one; the new value.
  uint64_t bump_epoch() { return epoch_.fetch_add(1) + 1; }
  uint64_t completed_session() const { return completed_.load(); }
  // Raises the completed session id (never lowers it) and wakes the finishing steps.
  void raise_completed(uint64_t session_id);
  bool meeting_dictating() const { return dictating_.load(); }
  bool command_mode_active() const { return command_mode_.load(); }
  bool translate_mode_active() const { return translate_mode_.load(); }

  // The capture publishes its session's queue sender; refused (false) when
  // the session is no longer current and recording. Dropping the sender
  // closes the queue.
  bool publish_sender(uint64_t session_id, std::shared_ptr<void> sender);
  bool has_sender() const;

  // The hotkey's release ends the input-loss hold.
  void clear_input_lost_hold() { input_lost_hold_since_ms_.store(0); }

  // Cuts the finishing steps' waits short and waits for them (the
  // application's exit); later releases start none.
  void join_finishing();

 private:
  friend void release_recording(host::App&, bool, uint64_t);
  friend void release_after_input_loss(host::App&, uint64_t);
  friend void handle_system_wake(host::App&);
  friend void finish_released_dictation(host::App&, uint64_t, uint64_t, bool);
  friend void finish_session(DictationState& state, uint64_t session_id, uint64_t epoch);

  // Under recording_mu_ (IS_RECORDING's), then tx_mu_: takes the published
  // sender out.
  std::shared_ptr<void> take_sender();

  mutable std::mutex recording_mu_;
  bool recording_ = false;
  std::atomic<uint64_t> next_id_{0};
  std::atomic<uint64_t> current_{0};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<uint64_t> completed_{0};
  std::atomic<bool> dictating_{false};
  std::atomic<bool> command_mode_{false};
  std::atomic<bool> translate_mode_{false};
  std::atomic<uint64_t> input_lost_session_{0};
  std::atomic<uint64_t> input_lost_hold_since_ms_{0};

  mutable std::mutex tx_mu_;
  std::optional<std::pair<uint64_t, std::shared_ptr<void>>> tx_;

  // Finishing steps wait here for their transcript.
  std::mutex finish_mu_;
  std::condition_variable finish_cv_;
  struct Finishing {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Finishing> finishing_;  // ended ones are joined when the next starts
  bool stopping_ = false;
};

// Ends the capturing session (match_session false: whichever records; true:
// only `session_id`): clears the meeting's dictating flag, closes the audio
// queue, emits "stop-and-process" and "stream-reset" {"session_id"} and
// starts the finishing step. A release that finds nothing to end changes
// nothing, the dictating flag included (a stale release must not unmute the
// meeting's microphone under a newer session).
void release_recording(host::App& app, bool match_session, uint64_t session_id);
// The microphone of `session_id` is gone: when it still records, holds presses
// for INPUT_LOST_HOLD, tells the overlay ("dev-log" line) and releases it.
void release_after_input_loss(host::App& app, uint64_t session_id);
// Abandons a recording session without delivery, resets hotkey, mode, music
// and overlay state, schedules the overlay's recovery and emits
// "system-did-wake" {"source": "macos"} last.
void handle_system_wake(host::App& app);
// The finishing step of a released session, on its own thread: waits for its
// transcript (until completed, the epoch moves on, or the finalize timeout
// plus 250 ms), then closes the session's timing record. Delivery of the text
// comes with the delivery path.
void finish_released_dictation(host::App& app, uint64_t session_id, uint64_t epoch, bool on_device);

// "asrFinalizeTimeoutMs" snapped to 0, 250, 500, 1000, 2000, 3000, 5000 or
// 8000 (a tie to the smaller); 3000 when missing or not a non-negative integer.
std::chrono::milliseconds finalize_timeout();

}  // namespace dictation
