// A running import as its job carries it: who and what it is for, why it
// must stop, its changes to the meeting record, its pause while the user
// dictates, its progress events and its one end.
//
//   import::Job job{.app = &app, .owner = owner, .meeting_id = id, .duration = decoder.duration(), .stop = stop};
//   import::Job::Ending ending(job);                 // an escaping failure still ends it, as "failed"
//   job.progress("transcribing", 0);
//   if (auto reason = job.wait_for_dictation(done)) return job.finish(*reason, std::nullopt, done);
//   job.record_segment(end, turn);
//   job.finish("done", std::nullopt, done);           // status, notes, the slot, retention, "import-finished"
//
// Outcomes: "done", "failed" (a message may say why), "cancelled" (the user
// stopped it), "account" (nobody, or another user, is signed in now),
// "stopped" (a local import lost the on-device engine).
//
// One thread: the job's own, on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "import/cloud_transcription.h"
#include "meetings/record.h"

namespace host {
class App;
}

namespace import {

inline constexpr std::string_view SAVE_AUDIO_FAILED = "Couldn't save the audio on this computer.";

// "1:05" below an hour, "1:00:00" from one on.
std::string time_text(uint64_t seconds);

// The meeting's final status and message for an outcome ended after
// `seconds` of audio.
struct FinalStatus {
  std::string status;
  std::optional<std::string> message;
};
FinalStatus final_status(std::string_view outcome, const std::optional<std::string>& message, uint64_t seconds);

struct Job {
  host::App* app = nullptr;
  std::string owner;
  std::string meeting_id;
  // The recording's expected length in whole seconds, when known.
  std::optional<uint64_t> duration;
  // Shared with the slot; a cancel sets it.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  bool cloud = false;

  // "account", "cancelled", "stopped" (local jobs only), in that order; nothing to go on.
  std::optional<std::string> stop_reason() const;

  // "import-progress" {meetingId, phase, doneSeconds, durationSeconds, paused} to every window.
  void progress(std::string_view phase, uint64_t done_seconds, bool paused = false,
                std::optional<uint64_t> duration_seconds = std::nullopt) const;

  // Changes of the meeting record through the store's update rule; a failed
  // one is logged and the job goes on.
  // `durationSeconds` := end ÷ 16,000; the turn, if any, appended.
  void record_segment(uint64_t end_samples, const std::optional<meetings::Turn>& turn) const;
  // `speakers` := one unnamed speaker per id of the transcript; `turns` := its turns.
  void record_transcript(const CloudTranscript& transcript) const;
  // `durationSeconds` := whole seconds.
  void record_duration(uint64_t seconds) const;

  // Waits while a dictation captures or is being delivered, announcing the
  // pause once as it begins ("transcribing", paused true) and once as it
  // ends (paused false); a stop reason ends the wait.
  std::optional<std::string> wait_for_dictation(uint64_t seconds_done) const;

  // The import's one end: notes for "done", the final status, the slot
  // emptied, the retention setting applied, then "import-finished". Later
  // calls do nothing.
  void finish(std::string_view outcome, const std::optional<std::string>& message, uint64_t seconds);
  bool finished() const { return ended; }

  // Ends the job as "failed" when it is left without an end (an escaping
  // failure), so the slot is never kept.
  class Ending {
   public:
    explicit Ending(Job& job) : job_(job) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending();

   private:
    Job& job_;
  };

  // One change of the record (the members above use it).
  void change(const std::function<void(meetings::Meeting&)>& edit) const;

  bool ended = false;  // finish() ran
};

}  // namespace import
