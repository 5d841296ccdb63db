#include "dictation/release.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "dictation/dictation_state.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "host/main_loop.h"
#include "host/settings.h"
#include "overlay/panic_reset.h"
#include "overlay/placement.h"

namespace dictation {

using namespace std::chrono_literals;
namespace {


uint64_t wall_ms(host::App& app) {
  const auto since = app.desktop().clock().now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

nlohmann::ordered_json session_payload(uint64_t id) { return {{"session_id", id}}; }

}  // namespace

// The finishing step on the state it was started for: the thread never looks
// the application up again, so an application that is being torn down (its
// state waits for this thread) is never touched.
void finish_session(DictationState& st, uint64_t session_id, uint64_t epoch) {
  RecordingCells& cells = st.recording;
  const auto deadline = std::chrono::steady_clock::now() + finalize_timeout() + 250ms;
  bool timed_out = false;
  {
    std::unique_lock<std::mutex> lock(cells.finish_mu_);
    timed_out = !cells.finish_cv_.wait_until(lock, deadline, [&] {
      return cells.completed_.load() >= session_id || cells.epoch_.load() != epoch || cells.stopping_;
    });
  }
  st.timing.mark(session_id, timed_out ? "asr_wait_timeout" : "asr_finalized");
  st.timing.finish(session_id);
}

RecordingCells::~RecordingCells() { join_finishing(); }

std::optional<uint64_t> RecordingCells::begin(HotkeyKind role, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(recording_mu_);
  if (recording_) return std::nullopt;
  const uint64_t held_since = input_lost_hold_since_ms_.load();
  if (held_since != 0 && now_ms < held_since + static_cast<uint64_t>(INPUT_LOST_HOLD.count())) return std::nullopt;
  input_lost_hold_since_ms_.store(0);
  const uint64_t id = next_id_.fetch_add(1) + 1;
  recording_ = true;
  current_.store(id);
  epoch_.fetch_add(1);
  dictating_.store(true);
  command_mode_.store(role == HotkeyKind::Command);
  translate_mode_.store(role == HotkeyKind::Translate);
  return id;
}

bool RecordingCells::is_recording() const {
  std::lock_guard<std::mutex> lock(recording_mu_);
  return recording_;
}

void RecordingCells::raise_completed(uint64_t session_id) {
  uint64_t seen = completed_.load();
  while (seen < session_id && !completed_.compare_exchange_weak(seen, session_id)) {
  }
  std::lock_guard<std::mutex> lock(finish_mu_);
  finish_cv_.notify_all();
}

bool RecordingCells::publish_sender(uint64_t session_id, std::shared_ptr<void> sender) {
  std::lock_guard<std::mutex> lock(recording_mu_);
  if (!recording_ || current_.load() != session_id) return false;
  std::lock_guard<std::mutex> tx(tx_mu_);
  tx_ = std::make_pair(session_id, std::move(sender));
  return true;
}

bool RecordingCells::has_sender() const {
  std::lock_guard<std::mutex> tx(tx_mu_);
  return tx_.has_value();
}

std::shared_ptr<void> RecordingCells::take_sender() {
  std::lock_guard<std::mutex> tx(tx_mu_);
  if (!tx_) return nullptr;
  auto sender = std::move(tx_->second);
  tx_.reset();
  return sender;
}

void RecordingCells::join_finishing() {
  std::vector<Finishing> threads;
  {
    std::lock_guard<std::mutex> lock(finish_mu_);
    stopping_ = true;
    threads.swap(finishing_);
    finish_cv_.notify_all();
  }
  for (auto& f : threads) {
    if (f.thread.joinable()) f.thread.join();
  }
}

std::chrono::milliseconds finalize_timeout() {
  static constexpr int64_t STEPS[] = {0, 250, 500, 1000, 2000, 3000, 5000, 8000};
  auto stored = host::stored_setting("asrFinalizeTimeoutMs");
  if (!stored || !stored->is_number_integer()) return 3000ms;
  if (stored->is_number_unsigned() == false && stored->get<int64_t>() < 0) return 3000ms;
  const uint64_t want = stored->get<uint64_t>();
  int64_t best = STEPS[0];
  for (int64_t step : STEPS) {
    const uint64_t d_best = want > static_cast<uint64_t>(best) ? want - best : best - want;
    const uint64_t d_step = want > static_cast<uint64_t>(step) ? want - step : step - want;
    if (d_step < d_best) best = step;
  }
  return std::chrono::milliseconds(best);
}

void release_recording(host::App& app, bool match_session, uint64_t session_id) {
  DictationState& st = state(app);
  RecordingCells& cells = st.recording;
  std::unique_lock<std::mutex> lock(cells.recording_mu_);
  const uint64_t id = cells.current_.load();
  if (!cells.recording_ || (match_session && session_id != id)) return;
  // Only a release that takes effect unmutes the meeting's microphone.
  cells.dictating_.store(false);
  cells.recording_ = false;
  st.timing.mark(id, "release_received");
  // Dropping the sender closes the queue: the transcription sends its final commit.
  cells.take_sender().reset();
  app.emit("stop-and-process", session_payload(id));
  app.emit("stream-reset", session_payload(id));
  const uint64_t epoch = cells.epoch_.load();
  std::lock_guard<std::mutex> finish(cells.finish_mu_);
  std::erase_if(cells.finishing_, [](RecordingCells::Finishing& f) {
    if (!f.done->load()) return false;
    f.thread.join();
    return true;
  });
  if (cells.stopping_) {
    st.timing.finish(id);
    return;
  }
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    DictationState* owner = &st;
    std::thread thread([owner, id, epoch, done] {
      finish_session(*owner, id, epoch);
      done->store(true);
    });
    cells.finishing_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    // No thread: the session is released but nothing will deliver it.
    common::log_err("Dictation", "Could not start finishing session " + std::to_string(id) + ": " + e.what());
    st.timing.finish(id);
  }
}

void release_after_input_loss(host::App& app, uint64_t session_id) {
  RecordingCells& cells = state(app).recording;
  {
    std::lock_guard<std::mutex> lock(cells.recording_mu_);
    if (!cells.recording_ || cells.current_.load() != session_id) return;
    cells.input_lost_session_.store(session_id);
    cells.input_lost_hold_since_ms_.store(std::max<uint64_t>(wall_ms(app), 1));
  }
  host::log_dev("Audio", "Input lost during session " + std::to_string(session_id) + "; releasing.");
  release_recording(app, true, session_id);
}

void finish_released_dictation(host::App& app, uint64_t session_id, uint64_t epoch, bool) {
  finish_session(state(app), session_id, epoch);
}

void handle_system_wake(host::App& app) {
  DictationState& st = state(app);
  RecordingCells& cells = st.recording;
  {
    std::lock_guard<std::mutex> lock(st.session.mu_);
    ++st.session.inputs_.wakes;
  }
  common::log_out("Wake", "macos resumed from system sleep.");
  cells.dictating_.store(false);
  std::optional<uint64_t> abandoned;
  {
    std::lock_guard<std::mutex> lock(cells.recording_mu_);
    if (cells.recording_) {
      cells.recording_ = false;
      abandoned = cells.current_.load();
    }
  }
  {
    std::lock_guard<std::mutex> lock(cells.recording_mu_);
    cells.take_sender().reset();
  }
  st.hotkeys.watcher.reset_transient_state_after_wake();
  cells.command_mode_.store(false);
  cells.translate_mode_.store(false);
  st.music.clear_and_resume();
  overlay::execute_overlay_panic_reset(app);
  if (abandoned) {
    cells.raise_completed(*abandoned);
    st.timing.mark(*abandoned, "abandoned_on_wake");
    st.timing.finish(*abandoned);
    common::log_out("Wake", "Cancelled abandoned recording session " + std::to_string(*abandoned) + ".");
  }
  overlay::clear_interaction_after_wake(app);
  host::App* target = &app;
  host::post_to_main([target] {
    if (host::current_app() == target) overlay::recover_visualizer_after_wake(*target);
  });
  app.emit("system-did-wake", {{"source", "macos"}});
}

}  // namespace dictation
