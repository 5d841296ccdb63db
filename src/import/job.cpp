/*
 * Carries a running import from its progress events and record changes to its single end. The job
 * asks stop_reason() between steps, directly or through wait_for_dictation(), and passes the
 * reason it gets to finish() as the outcome. finish() turns that outcome into the meeting's
 * status, empties the slot and announces the end; Ending calls it for a job that is left without
 * one.
 */
#include "import/job.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "account/gateway_port.h"
#include "common/log.h"
#include "dictation/activity_port.h"
#include "engine/engine.h"
#include "host/app.h"
#include "import/import_state.h"
#include "import/module.h"
#include "meeting_library/audio_retention.h"
#include "meeting_notes/summary_job.h"
#include "meetings/store.h"
#include "platform/time_limit.h"

namespace import {

namespace {

// How often a paused import looks again at what a change of the dictation
// would not announce (a stop, the account, the engine).
constexpr std::chrono::milliseconds DICTATION_POLL{250};

std::string two_digits(uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The dictation's changes, woken for: a paused import goes on as soon as the
// dictation's text is delivered, not at its next look. The flag is shared
// with the watch's calls, which may still run as the watch ends.
class DictationChanges {
 public:
  // The callback holds its own reference to the flag, so a late call still has something to write
  // to. watch_ is declared after flag_ because its callback copies flag_ during construction.
  explicit DictationChanges(host::App& app)
      : app_(app), flag_(std::make_shared<Flag>()), watch_(app, [flag = flag_] {
          {
            std::lock_guard lock(flag->mu);
            flag->changed = true;
          }
          flag->cv.notify_all();
        }) {}

  // Until the dictation changes, or for `span` on the App's clock (real time
  // bounds it too).
  void rest(std::chrono::milliseconds span) {
    platform::TimeLimit limit(&app_.desktop().clock(), span);
    // A change that came before this call has already set the flag, so the wait returns at once
    // instead of missing it. Clearing the flag afterwards makes the next rest wait for a new
    // change.
    std::unique_lock lock(flag_->mu);
    while (!flag_->changed && !limit.passed()) flag_->cv.wait_until(lock, limit.wake_by());
    flag_->changed = false;
  }

 private:
  struct Flag {
    std::mutex mu;
    std::condition_variable cv;
    bool changed = false;  // under mu
  };
  host::App& app_;
  std::shared_ptr<Flag> flag_;
  dictation::ActivityWatch watch_;
};

}  // namespace

// 65 gives "1:05"; 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, "1:02:05". The leading
// unit is never padded.
std::string time_text(uint64_t seconds) {
  if (seconds < 3600) return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60);
  return std::to_string(seconds / 3600) + ":" + two_digits((seconds / 60) % 60) + ":" + two_digits(seconds % 60);
}

FinalStatus final_status(std::string_view outcome, const std::optional<std::string>& message, uint64_t seconds) {
  // The suffix brings its own leading space and is empty at 0 seconds, so an import that got
  // nowhere names no position. A failure with message "X" after 65 seconds reads "X Stopped at
  // 1:05.", and after 0 seconds just "X".
  const std::string suffix = seconds > 0 ? " at " + time_text(seconds) : "";
  if (outcome == "done") return {"ready", std::nullopt};
  if (outcome == "failed") {
    const std::string said = message ? *message : std::string(CANT_READ_FILE);
    return {"failed", suffix.empty() ? said : said + " Stopped" + suffix + "."};
  }
  if (outcome == "account") return {"stopped", "Stopped" + suffix + " because the account changed."};
  if (outcome == "cancelled") {
    return {"stopped", suffix.empty() ? std::string("Stopped before the transcript was ready.") : "Stopped" + suffix + "."};
  }
  // Reached by "stopped" and by any outcome not named above.
  return {"stopped", "Zoviririz was turned off" + suffix + "."};
}

// The account comes first, so a sign-out is reported as "account" even when the user has also
// cancelled. A cloud job returns before the engine is asked, since it can go on without it.
std::optional<std::string> Job::stop_reason() const {
  auto user = account::gateway_user(*app);
  if (!user || *user != owner) return "account";
  if (stop->load()) return "cancelled";
  if (cloud) return std::nullopt;
  if (!engine::of(*app)->ready()) return "stopped";
  return std::nullopt;
}

void Job::progress(std::string_view phase, uint64_t done_seconds, bool paused,
                   std::optional<uint64_t> duration_seconds) const {
  // A length passed by the caller wins over the job's expected one; with neither, the window gets
  // null.
  const auto total = duration_seconds ? duration_seconds : duration;
  nlohmann::ordered_json payload;
  payload["meetingId"] = meeting_id;
  payload["phase"] = phase;
  payload["doneSeconds"] = done_seconds;
  payload["durationSeconds"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  payload["paused"] = paused;
  try {
    app->emit(PROGRESS_EVENT, payload);
  } catch (const std::exception&) {
    // A window that cannot be told misses one step of the progress.
  }
}

void Job::change(const std::function<void(meetings::Meeting&)>& edit) const {
  auto store = app->state<meetings::MeetingStore>();
  if (!store) return;
  if (auto changed = store->update(owner, meeting_id, edit); !changed) {
    common::write_err_line("[Import] Couldn't update meeting: " + changed.error().message);
  }
}

void Job::record_segment(uint64_t end_samples, const std::optional<meetings::Turn>& turn) const {
  change([&](meetings::Meeting& m) {
    // The end is a position counted from the start of the recording, so the duration is replaced,
    // not added to: 480,000 samples give 30.0 seconds.
    m.duration_seconds = static_cast<double>(end_samples) / 16000.0;
    if (turn) m.turns.push_back(*turn);
  });
}

void Job::record_transcript(const CloudTranscript& transcript) const {
  change([&](meetings::Meeting& m) {
    // Speakers and turns are replaced whole, unlike record_segment(), which appends.
    m.speakers.clear();
    for (const auto& id : transcript.speakers) m.speakers.push_back(meetings::Speaker{id, std::nullopt});
    m.turns = transcript.turns;
  });
}

void Job::record_duration(uint64_t seconds) const {
  change([&](meetings::Meeting& m) { m.duration_seconds = static_cast<double>(seconds); });
}

// `paused` remembers what was last announced, so an event goes out only when the state flips.
// Capturing followed by a pending delivery counts as one pause: paused is already true when
// delivery_pending() is, and the loop just rests again. The state is read afresh on every pass, so
// a change between the first check and the watch's creation is not lost. A stop reason returns
// without announcing the end of the pause.
std::optional<std::string> Job::wait_for_dictation(uint64_t seconds_done) const {
  if (!dictation::in_progress(*app)) return stop_reason();
  DictationChanges changes(*app);
  bool paused = false;
  for (;;) {
    if (auto reason = stop_reason()) return reason;
    if (dictation::capturing(*app)) {
      if (!paused) {
        paused = true;
        progress("transcribing", seconds_done, true);
      }
      changes.rest(DICTATION_POLL);
      continue;
    }
    const bool pending = dictation::delivery_pending(*app);
    // Both false: nothing to wait for. Both true: the delivery is still under way and already
    // announced.
    if (pending == paused) {
      if (!pending) return std::nullopt;
      changes.rest(DICTATION_POLL);
      continue;
    }
    paused = pending;
    progress("transcribing", seconds_done, paused);
    if (!paused) return std::nullopt;
    changes.rest(DICTATION_POLL);
  }
}

void Job::finish(std::string_view outcome, const std::optional<std::string>& message, uint64_t seconds) {
  if (ended) return;
  // Set before the work, so a repeated call can't write a second status or send a second event.
  ended = true;
  const FinalStatus final = final_status(outcome, message, seconds);
  if (outcome == "done") meeting_notes::start_summary(*app, owner, meeting_id);
  change([&](meetings::Meeting& m) {
    m.status = final.status;
    m.status_message = final.message;
  });
  // The final status is written before the slot is emptied, so whoever finds the slot free doesn't
  // find this meeting still unfinished because of the order here. Emptying it also drops the busy
  // mark it held, before the retention setting is applied.
  if (auto state = app->state<ImportState>()) state->vacate();
  meeting_library::apply_audio_retention(*app, owner);
  nlohmann::ordered_json payload;
  payload["meetingId"] = meeting_id;
  payload["outcome"] = outcome;
  try {
    app->emit(FINISHED_EVENT, payload);
  } catch (const std::exception&) {
    // Nothing more to tell.
  }
}

Job::Ending::~Ending() {
  if (job_.finished()) return;
  // This may run while another exception unwinds, and one leaving a destructor would end the
  // program.
  try {
    job_.finish("failed", std::nullopt, 0);
  } catch (...) {
    // The slot must not outlive the job, whatever failed on the way out.
    if (auto state = job_.app->state<ImportState>()) state->vacate();
  }
}

}  // namespace import
