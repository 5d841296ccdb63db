/*
 * Ends a capture and takes care of what has to happen around that end, on a release as well as on
 * a wake from sleep. A release asks the session to stop, announces it to the windows, and hands
 * the result to the session's `released` hook or, without one, to a default step that waits for
 * the transcript. Those steps run on threads that FinishingSteps holds and joins, sharing one stop
 * flag that the exit raises to cut waits short. A wake abandons the recording session instead of
 * delivering it, and then brings the hotkeys, music and overlay back to rest.
 */
#include "dictation/release.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "dictation/dictation_state.h"
#include "dictation/sound_cues.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/main_loop.h"
#include "host/settings.h"
#include "overlay/panic_reset.h"
#include "platform/time_limit.h"

namespace dictation {
namespace {

using namespace std::chrono_literals;

uint64_t wall_ms(host::App& app) {
  const auto since = app.desktop().clock().now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time, so it becomes 0.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

nlohmann::ordered_json session_payload(uint64_t id) { return {{"session_id", id}}; }

// Closes the session's timing record; its summary line goes out as a
// developer line, as every record's does.
void close_record(DictationState& st, uint64_t id) {
  auto line = st.timing.finish(id);
  if (!line) return;
  // log_dev gets the tag as its own argument, so a leading tag is cut off here to keep it from
  // showing twice.
  std::string_view rest = *line;
  constexpr std::string_view TAG = "[DictationTiming] ";
  if (rest.substr(0, TAG.size()) == TAG) rest.remove_prefix(TAG.size());
  host::log_dev("DictationTiming", rest);
}

// The default finishing step, on the state it was started for: it never looks
// the application up again, so an application being torn down (whose state
// waits for this thread) is never touched.
void finish_session(DictationState& st, ReleasedSession released, const std::atomic<bool>& stop) {
  const uint64_t id = released.session_id;
  // Paired with end_delivery below; nothing in between returns early, so a timeout or the exit
  // passes through both.
  st.session.begin_delivery(id);
  // With the default setting the limit is 3000 + 250 = 3250 ms; a setting of 0 still leaves 250
  // ms.
  const platform::TimeLimit limit(st.clock.get(), finalize_timeout() + 250ms);
  TranscriptWait waited = TranscriptWait::TimedOut;
  // In slices, so that the application's exit cuts the wait short.
  while (!stop.load() && !limit.passed()) {
    waited = st.session.wait_for_transcript(id, released.epoch, limit.next_slice());
    if (waited != TranscriptWait::TimedOut) break;
  }
  // Also reached when the exit cut the wait short, since `waited` keeps its initial TimedOut. The
  // outcome below is still "ok" then; only a superseded session is recorded as cancelled.
  if (waited == TranscriptWait::TimedOut) st.timing.set_field(id, "asr_wait", "timeout");
  st.timing.mark(id, "asr_finalized");
  st.timing.set_field(id, "delivery", "none");
  st.timing.set_field(id, "outcome", waited == TranscriptWait::Superseded ? "cancelled" : "ok");
  st.session.end_delivery(id);
  close_record(st, id);
}

}  // namespace

bool FinishingSteps::run(std::function<void(const std::atomic<bool>& stop)> body) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only steps whose body has returned are joined, so holding the lock here costs little. A step
  // that calls run itself still has `done` false and therefore cannot be made to join itself.
  std::erase_if(steps_, [](Step& s) {
    if (!s.done->load()) return false;
    s.thread.join();
    return true;
  });
  // Read under the lock that join_all sets it under, so no step can be added after join_all has
  // taken the list.
  if (stopping_) return false;
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own references to both flags, so they stay valid even after its Step
    // has been moved or dropped. An exception must not leave `body`: on a std::thread it ends the
    // process.
    std::thread thread([body = std::move(body), stop = stop_flag_, done] {
      body(*stop);
      done->store(true);
    });
    steps_.push_back({std::move(thread), std::move(done)});
    return true;
  } catch (const std::system_error& e) {
    common::log_err("Dictation", std::string("Could not start a dictation thread: ") + e.what());
  }
  return false;
}

bool FinishingSteps::start(DictationState& state, const ReleasedSession& released) {
  // Only a pointer to the state goes to the thread, so the state must outlive the step; `released`
  // is copied.
  DictationState* owner = &state;
  if (run([owner, released](const std::atomic<bool>& stop) { finish_session(*owner, released, stop); })) return true;
  // Released, but nothing will deliver it.
  state.timing.set_field(released.session_id, "outcome", "cancelled");
  close_record(state, released.session_id);
  return false;
}

void FinishingSteps::join_all() {
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    stop_flag_->store(true);
    // The list is taken out and joined without the lock, because a step still running may call
    // run, which needs the lock to be refused. A second call finds an empty list and returns at
    // once.
    steps.swap(steps_);
  }
  for (auto& s : steps) {
    if (s.thread.joinable()) s.thread.join();
  }
}

std::chrono::milliseconds finalize_timeout() {
  static constexpr uint64_t STEPS[] = {0, 250, 500, 1000, 2000, 3000, 5000, 8000};
  auto stored = host::stored_setting("asrFinalizeTimeoutMs");
  if (!stored || !stored->is_number_integer()) return 3000ms;
  // A negative value would become enormous as uint64_t and snap to 8000, so it is turned away
  // first.
  if (!stored->is_number_unsigned() && stored->get<int64_t>() < 0) return 3000ms;
  const uint64_t want = stored->get<uint64_t>();
  uint64_t best = STEPS[0];
  for (uint64_t step : STEPS) {
    const uint64_t d_best = want > best ? want - best : best - want;
    const uint64_t d_step = want > step ? want - step : step - want;
    // Strictly less, over ascending steps, keeps the smaller one on a tie: 1500 is 500 from both
    // 1000 and 2000 and gives 1000. Values beyond the end, such as 20000, give 8000.
    if (d_step < d_best) best = step;
  }
  return std::chrono::milliseconds(best);
}

bool release_recording(host::App& app, bool match_session, uint64_t session_id) {
  DictationState& d = state(app);
  auto released = d.session.release(match_session ? std::optional<uint64_t>(session_id) : std::nullopt, wall_ms(app));
  // Leaves before the first mark, event or sound, so a repeated release has no visible effect.
  if (!released) return false;
  const uint64_t id = released->session_id;
  d.timing.mark(id, "release_received");
  d.music.resume_after_dictation(app.desktop_handle());
  app.emit("stop-and-process", session_payload(id));
  app.emit("stream-reset", session_payload(id));
  sound_cues::play_sfx(app, "stop");
  if (auto hook = d.session.hooks().released) {
    hook(app, *released);
  } else {
    // The result is not needed: if no thread starts, `start` closes the record itself, and the
    // capture has ended either way.
    d.finishing.start(d, *released);
  }
  return true;
}

void handle_system_wake(host::App& app) {
  DictationState& d = state(app);
  d.session.count_input(std::nullopt, false, true);
  common::log_out("Wake", "The computer woke from sleep.");
  // Not capturing any more, queue closed, roles and "dictating" cleared.
  const auto abandoned = d.session.abandon_on_wake();
  d.hotkeys.watcher.reset_transient_state_after_wake();
  d.music.resume_after_dictation(app.desktop_handle());
  execute_overlay_panic_reset(app);
  if (abandoned) {
    // Set before the record is finished, so that the outcome is part of it.
    d.timing.set_field(*abandoned, "outcome", "abandoned_on_wake");
    dictation_timing::finish(app, *abandoned);
    common::log_out("Wake", "Cancelled abandoned recording session " + std::to_string(*abandoned) + ".");
  }
  overlay::clear_interaction_after_wake(app);
  d.escape.remove();
  host::App* target = &app;
  // By the time this runs the application may be gone, so the pointer is compared with the current
  // one before it is used.
  host::post_to_main([target] {
    if (host::current_app() == target) overlay::recover_visualizer_after_wake(*target);
  });
  app.emit("system-did-wake", {{"source", "macos"}});
}

}  // namespace dictation
