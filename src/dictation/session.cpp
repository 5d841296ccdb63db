/*
 * Carries a dictation from hotkey press to final transcript. A press passes the hold and
 * preparation checks, then Session::start moves the cells to a new session id under the recording
 * lock. Audio flows through push_audio into the published queue, and text comes back through
 * commit_direct_transcript until completion is raised. Release, wake, microphone loss and
 * on-device cancel each end recording by clearing recording_ under that lock, so only one of them
 * acts on a given session. Later work brings its session id or epoch, which is compared with the
 * cells to drop stale results.
 */
#include "dictation/session.h"

#include "common/log.h"
#include "dictation/app_context.h"
#include "dictation/audio_capture.h"
#include "dictation/dictation_state.h"
#include "dictation/speech_recovery.h"
#include "engine/engine.h"
#include "host/app.h"
#include "host/dev_log.h"
#include "platform/desktop.h"
#include "platform/time_limit.h"
#include "text/unicode.h"

namespace dictation {
namespace {

uint64_t wall_ms(host::App& app) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      app.desktop().clock().now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time; it becomes 0 instead.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

const char* mode_name(HotkeyKind kind) {
  switch (kind) {
    case HotkeyKind::Command: return "command";
    case HotkeyKind::Translate: return "translate";
    case HotkeyKind::Dictation: break;
  }
  return "dictation";
}

// Looking at one byte is enough: the marks are ASCII, and no byte of a multi-byte UTF-8 character
// is in that range.
bool starts_with_closing_mark(std::string_view segment) {
  static constexpr std::string_view MARKS = "!),.:;?]}";
  return !segment.empty() && MARKS.find(segment.front()) != std::string_view::npos;
}

}  // namespace

// ---- payloads ----

nlohmann::ordered_json UsageSessionPayload::to_json() const {
  // The ordered JSON type keeps insertion order, so the order of these assignments is the order of
  // the keys in the output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["session_id"] = session_id;
  j["ts"] = ts;
  j["words"] = words;
  j["duration_ms"] = duration_ms;
  j["app_name"] = app_name;
  j["schema_version"] = schema_version;
  return j;
}

nlohmann::ordered_json SpeechRecoveryPayload::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["sessionId"] = session_id;
  j["message"] = message;
  j["action"] = action;
  return j;
}

nlohmann::ordered_json AudioDeviceWarningPayload::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["sessionId"] = session_id;
  j["message"] = message;
  return j;
}

// Counts the steps from blank to non-blank, so runs of spaces add nothing and punctuation does not
// split a word: " well-known  fact" gives 2. The loop has no increment of its own because
// decode_next moves `i` past each character.
uint64_t count_words(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const bool blank = text::unicode::is_white_space(text::unicode::decode_next(text, i));
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

// For example, "Hello ", ", world", " " and "again" give "Hello, world again": the comma joins
// without a space, the blank segment is skipped, and the last word gets one space before it.
std::string assemble_segments(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& raw : segments) {
    const std::string_view segment = text::unicode::trim(raw);
    if (segment.empty()) continue;
    if (!out.empty() && !starts_with_closing_mark(segment)) {
      std::string_view so_far = out;
      if (text::unicode::trim_end(so_far).size() == so_far.size()) out += ' ';
    }
    out.append(segment);
  }
  return out;
}

// ---- press, release, wake, cancel ----

PressOutcome Session::start(const PressRequest& press) {
  // The checks and the switch to the new id happen under one hold of the recording lock, so two
  // presses at once cannot both start, and a release sees either the old session or the complete
  // new one.
  StartedSession started;
  {
    std::lock_guard<std::mutex> lock(recording_mu_);
    if (recording_) return {std::nullopt, "already_recording"};
    // Zero means no hold. With a loss at 100000, a press at 129999 is refused (29999 ms elapsed)
    // and one at 130000 is accepted.
    const uint64_t lost_at = input_lost_hold_since_ms_.load();
    if (lost_at != 0 && press.now_ms >= lost_at && press.now_ms - lost_at < INPUT_LOST_HOLD_MS) {
      return {std::nullopt, "input_lost_hold"};
    }
    if (press.on_device_now && press.on_device_now() != press.on_device) return {std::nullopt, "mode_changed"};
    // Only an accepted press cancels older work.
    started.epoch = epoch_.fetch_add(1) + 1;
    dictating_.store(true);
    started.session_id = current_.fetch_add(1) + 1;
    started.kind = press.kind;
    started.on_device = press.on_device;
    // Left alone for other sessions, so the cell may hold an older id; readers must compare it
    // with the current id and not just test it for non-zero.
    if (press.on_device) on_device_session_.store(started.session_id);
    {
      std::lock_guard<std::mutex> role(role_mu_);
      role_ = SessionRole{started.session_id, press.kind, press.capture};
    }
    recording_ = true;
    {
      std::lock_guard<std::mutex> usage(usage_mu_);
      usage_ = SessionUsageState{started.session_id, press.now_ms, press.app_name, std::nullopt, std::nullopt};
    }
    {
      std::lock_guard<std::mutex> segments(segments_mu_);
      // The outgoing list is kept one step back: when press 3 arrives, session 2's words move here
      // and session 1's are lost. The explicit clear below is needed because a moved-from vector
      // has no guaranteed content.
      superseded_session_ = segments_session_;
      superseded_segments_ = std::move(segments_);
      segments_session_ = started.session_id;
      segments_.clear();
    }
  }
  // The epoch rose above, so finishing steps waiting on an older one must wake and see that they
  // are superseded. Both notifications come after the locks are released, since listeners may read
  // the session.
  notify_progress();
  notify_activity();
  return {started, ""};
}

// The caller holds the recording lock; this takes the queue lock itself. The sender is returned
// rather than dropped here, so that the caller chooses when the queue closes.
std::shared_ptr<AudioQueueSender> Session::take_queue_locked() {
  std::lock_guard<std::mutex> queue(queue_mu_);
  queue_session_ = 0;
  return std::move(queue_);
}

std::optional<ReleasedSession> Session::release(std::optional<uint64_t> match_session, uint64_t now_ms) {
  std::shared_ptr<AudioQueueSender> dropped;  // closed after the locks are released
  ReleasedSession released;
  {
    std::lock_guard<std::mutex> lock(recording_mu_);
    const uint64_t id = current_.load();
    if (match_session && *match_session != id) return std::nullopt;
    // A second release of the same session stops here, so a session yields at most one
    // ReleasedSession.
    if (!recording_) return std::nullopt;
    recording_ = false;
    dropped = take_queue_locked();
    dictating_.store(false);
    // The epoch is read now, not remembered from the press: if a panic reset raised it during
    // recording, the finishing step still gets the current value and is not superseded by that
    // earlier reset.
    released = {id, HotkeyKind::Dictation, std::nullopt, epoch_.load(), on_device_session_.load() == id};
    std::lock_guard<std::mutex> role(role_mu_);
    // The capture is copied and the role stays in its cell, because the finishing step takes it
    // later through take_role.
    if (role_ && role_->session_id == id) {
      released.kind = role_->kind;
      released.capture = role_->capture;
    }
  }
  // Runs outside the recording lock; if a newer press has already replaced the usage figures, the
  // id check in mark_released makes this do nothing.
  mark_released(released.session_id, now_ms);
  notify_activity();
  return released;
}

std::optional<uint64_t> Session::abandon_on_wake() {
  // The old value is kept so that listeners hear of the flag being cleared even when no session
  // was recording.
  const bool was_dictating = dictating_.exchange(false);
  uint64_t id = 0;
  {
    std::unique_lock<std::mutex> lock(recording_mu_);
    if (!recording_) {
      lock.unlock();
      if (was_dictating) notify_activity();
      return std::nullopt;
    }
    recording_ = false;
    id = current_.load();
    // Before the queue closes: its receiver must see that no final text is wanted.
    abandoned_.store(id);
  }
  // The wake lets go of the recording lock before it takes the queue's.
  std::shared_ptr<AudioQueueSender> dropped;
  {
    std::lock_guard<std::mutex> queue(queue_mu_);
    queue_session_ = 0;
    dropped = std::move(queue_);
  }
  {
    std::lock_guard<std::mutex> role(role_mu_);
    role_.reset();
  }
  // A finishing step waiting for this session returns at once instead of running to its limit,
  // since no further segment will be accepted.
  raise_completed(id);
  clear_session_usage(id);
  notify_activity();
  return id;
}

std::optional<uint64_t> Session::cancel_on_device() {
  // Read without the lock as a quick way out; the id is compared again under the lock because a
  // new press may have taken over in between.
  const uint64_t id = current_.load();
  if (id == 0 || id != on_device_session_.load()) return std::nullopt;
  std::shared_ptr<AudioQueueSender> dropped;
  {
    std::lock_guard<std::mutex> lock(recording_mu_);
    if (!recording_ || current_.load() != id) return std::nullopt;
    recording_ = false;
    dropped = take_queue_locked();
    dictating_.store(false);
  }
  // Only the usage figures go. The role, the epoch and COMPLETED are left as they are, unlike in
  // abandon_on_wake.
  clear_session_usage(id);
  notify_activity();
  return id;
}

bool Session::note_input_lost(uint64_t session_id, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(recording_mu_);
  if (!recording_ || current_.load() != session_id) return false;
  input_lost_session_.store(session_id);
  // A loss at time 0 is stored as 1, because 0 in this cell means that there is no hold.
  input_lost_hold_since_ms_.store(now_ms == 0 ? 1 : now_ms);
  return true;
}

void Session::clear_input_lost_hold() { input_lost_hold_since_ms_.store(0); }

uint64_t Session::bump_epoch() {
  // fetch_add returns the value before the addition, so one is added to report the epoch now in
  // force.
  const uint64_t next = epoch_.fetch_add(1) + 1;
  notify_progress();
  return next;
}

bool Session::is_recording_active() const {
  std::lock_guard<std::mutex> lock(recording_mu_);
  return recording_;
}

bool Session::command_mode_active() const {
  // A release does not empty the role cell, so this can still be true after recording ends, until
  // the finishing step takes the role or a press replaces it.
  std::lock_guard<std::mutex> lock(role_mu_);
  return role_ && role_->kind == HotkeyKind::Command;
}

bool Session::translate_mode_active() const {
  std::lock_guard<std::mutex> lock(role_mu_);
  return role_ && role_->kind == HotkeyKind::Translate;
}

bool Session::remember_capture(uint64_t session_id, PressCapture capture) {
  std::lock_guard<std::mutex> lock(role_mu_);
  if (!role_ || role_->session_id != session_id) return false;
  role_->capture = std::move(capture);
  return true;
}

std::optional<SessionRole> Session::take_role(uint64_t session_id) {
  std::lock_guard<std::mutex> lock(role_mu_);
  if (!role_ || role_->session_id != session_id) return std::nullopt;
  // Moving from an optional leaves it engaged with a moved-from value, so the reset below is what
  // really empties the cell.
  std::optional<SessionRole> taken = std::move(role_);
  role_.reset();
  return taken;
}

// ---- the audio queue ----

bool Session::publish_transcription(uint64_t session_id, std::shared_ptr<AudioQueueSender> sender) {
  // Declared outside the locked block so that a replaced sender is destroyed, and its queue
  // closed, after both locks are released.
  std::shared_ptr<AudioQueueSender> replaced;
  {
    std::lock_guard<std::mutex> lock(recording_mu_);
    if (!recording_ || current_.load() != session_id) return false;
    std::lock_guard<std::mutex> queue(queue_mu_);
    replaced = std::move(queue_);
    queue_ = std::move(sender);
    queue_session_ = session_id;
  }
  return true;
}

bool Session::push_audio(std::vector<int16_t> chunk) {
  // The lock is held during send, so once another thread has taken the queue out, no chunk can
  // still be on its way into it. This is also why send must not block.
  std::lock_guard<std::mutex> queue(queue_mu_);
  return queue_ && queue_->send(std::move(chunk));
}

uint64_t Session::published_session() const {
  std::lock_guard<std::mutex> queue(queue_mu_);
  return queue_session_;
}

// ---- the transcript ----

bool Session::commit_direct_transcript(uint64_t session_id, std::string text) {
  std::lock_guard<std::mutex> lock(segments_mu_);
  // Checked under the same lock as the append, so a press cannot swap the lists in between.
  // Recording is not required: segments that arrive after the release still count until the next
  // press. Id 0 is refused because segments_session_ starts at 0.
  if (session_id == 0 || session_id != segments_session_ || abandoned(session_id)) return false;
  segments_.push_back(std::move(text));
  return true;
}

std::vector<std::string> Session::segments_of(uint64_t session_id) const {
  std::lock_guard<std::mutex> lock(segments_mu_);
  if (session_id == 0 || session_id != segments_session_) return {};
  return segments_;
}

std::string Session::transcript_of(uint64_t session_id) const { return assemble_segments(segments_of(session_id)); }

std::string Session::superseded_transcript_of(uint64_t session_id) const {
  // Copied under the lock and joined after it, so that assembling a long text does not hold up new
  // segments.
  std::vector<std::string> copy;
  {
    std::lock_guard<std::mutex> lock(segments_mu_);
    if (session_id == 0 || session_id != superseded_session_) return "";
    copy = superseded_segments_;
  }
  return assemble_segments(copy);
}

void Session::notify_progress() {
  // Taking the lock orders this wake-up after a waiter's check.
  { std::lock_guard<std::mutex> lock(progress_mu_); }
  progress_cv_.notify_all();
}

void Session::raise_completed(uint64_t session_id) {
  // A failed exchange reloads `seen`, so the loop ends once the cell holds this id or a higher
  // one. With 5 stored, raising to 3 writes nothing and raising to 7 stores 7.
  uint64_t seen = completed_.load();
  while (seen < session_id && !completed_.compare_exchange_weak(seen, session_id)) {
  }
  notify_progress();
}

TranscriptWait Session::wait_for_transcript(uint64_t session_id, uint64_t epoch, std::chrono::milliseconds limit) {
  // A real wait; callers that wait longer run their own limit on the App's clock and ask in slices.
  const platform::TimeLimit time_limit(nullptr, limit);
  std::unique_lock<std::mutex> lock(progress_mu_);
  for (;;) {
    // Completion is tested before the epoch and the limit, so a transcript that is already final
    // is reported as such even if a newer press or the deadline came too. A higher completed id
    // also satisfies the wait: 7 completes a waiter on 6. The loop repeats the tests after each
    // wake-up, spurious ones included.
    if (completed_.load() >= session_id) return TranscriptWait::Completed;
    if (epoch_.load() != epoch) return TranscriptWait::Superseded;
    if (time_limit.passed()) return TranscriptWait::TimedOut;
    progress_cv_.wait_until(lock, time_limit.wake_by(limit));
  }
}

void Session::begin_delivery(uint64_t session_id) {
  // Storing the id that is already there changes nothing, so listeners are told only when the
  // value differs.
  if (delivery_pending_.exchange(session_id) != session_id) notify_activity();
}

void Session::end_delivery(uint64_t session_id) {
  // The exchange succeeds only while the cell still holds this id: ending 7 while 8 is pending
  // leaves 8. Without the zero test, ending 0 on an empty cell would succeed and signal a change
  // that did not happen.
  uint64_t expected = session_id;
  if (session_id != 0 && delivery_pending_.compare_exchange_strong(expected, 0)) notify_activity();
}

uint64_t Session::watch_activity(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(activity_mu_);
  const uint64_t id = next_activity_listener_++;
  // Held by shared pointer so that a listener removed while it is being called stays alive until
  // that call returns.
  activity_listeners_.emplace(id, std::make_shared<const std::function<void()>>(std::move(listener)));
  return id;
}

void Session::unwatch_activity(uint64_t id) {
  std::lock_guard<std::mutex> lock(activity_mu_);
  activity_listeners_.erase(id);
}

void Session::notify_activity() {
  // The list is copied so that the calls run without the lock, and a listener may itself add or
  // remove watches without deadlock. A listener removed after the copy is still called this once.
  std::vector<std::shared_ptr<const std::function<void()>>> listeners;
  {
    std::lock_guard<std::mutex> lock(activity_mu_);
    for (const auto& [id, listener] : activity_listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)();
}

// ---- usage figures ----

void Session::mark_stream_ready(uint64_t session_id, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(usage_mu_);
  // The first time wins, so a later ready signal for the same session cannot shorten its measured
  // duration.
  if (usage_ && usage_->session_id == session_id && !usage_->stream_ready_ms) usage_->stream_ready_ms = now_ms;
}

void Session::mark_released(uint64_t session_id, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(usage_mu_);
  if (usage_ && usage_->session_id == session_id) usage_->released_ms = now_ms;
}

std::optional<UsageSessionPayload> Session::take_usage_payload(uint64_t session_id, std::string_view text,
                                                               uint64_t now_ms) {
  const uint64_t words = count_words(text);
  std::optional<SessionUsageState> taken;
  {
    std::lock_guard<std::mutex> lock(usage_mu_);
    taken = std::move(usage_);
    usage_.reset();
  }
  if (!taken || taken->session_id != session_id || words == 0) return std::nullopt;
  UsageSessionPayload payload;
  payload.session_id = session_id;
  payload.ts = taken->released_ms.value_or(now_ms);
  // Duration runs from stream-ready, or from the press if the stream never became ready. Pressed
  // at 1000, ready at 1400 and released at 5400 gives 4000 ms; without the ready time, 4400 ms.
  const uint64_t from = taken->stream_ready_ms.value_or(taken->started_ms);
  // A stream that became ready only after the release would wrap the unsigned subtraction, so it
  // counts as 0.
  payload.duration_ms = payload.ts > from ? payload.ts - from : 0;
  payload.words = words;
  payload.app_name = std::move(taken->app_name);
  return payload;
}

void Session::clear_session_usage(uint64_t session_id) {
  std::lock_guard<std::mutex> lock(usage_mu_);
  if (usage_ && usage_->session_id == session_id) usage_.reset();
}

std::optional<SessionUsageState> Session::usage_state() const {
  std::lock_guard<std::mutex> lock(usage_mu_);
  return usage_;
}

// ---- settings, hooks, diagnostics ----

void Session::set_sound_effects(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  sound_effects_ = on;
}

bool Session::sound_effects_enabled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sound_effects_;
}

void Session::set_hooks(SessionHooks hooks) {
  std::lock_guard<std::mutex> lock(mu_);
  hooks_ = std::move(hooks);
}

SessionHooks Session::hooks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hooks_;
}

SessionInputs Session::inputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inputs_;
}

void Session::count_input(std::optional<HotkeyKind> press, bool release, bool wake) {
  std::lock_guard<std::mutex> lock(mu_);
  if (press) {
    switch (*press) {
      case HotkeyKind::Dictation: ++inputs_.dictation_presses; break;
      case HotkeyKind::Command: ++inputs_.command_presses; break;
      case HotkeyKind::Translate: ++inputs_.translate_presses; break;
    }
  }
  if (release) ++inputs_.releases;
  if (wake) ++inputs_.wakes;
}

// ---- with the application ----

void handle_hotkey_pressed(host::App& app, HotkeyKind kind) {
  DictationState& d = state(app);
  // Counted before any check, so the counters include presses that are then refused.
  d.session.count_input(kind, false, false);
  // While a session records, and within the hold after a lost microphone, a
  // press does nothing at all: it is refused before the preparation copies a
  // selection (the pasteboard cleared, the copy keys typed) or shows a notice.
  // The cells check again below; a press that loses the race there gives back
  // what it took through the `refused` hook.
  if (d.session.is_recording_active()) return;
  const uint64_t lost_at = d.session.input_lost_hold_since_ms();
  const uint64_t now = wall_ms(app);
  // A clock reading earlier than the loss counts as no time elapsed, which avoids unsigned
  // wraparound and refuses the press.
  if (lost_at != 0 && (now > lost_at ? now - lost_at : 0) < INPUT_LOST_HOLD_MS) return;
  // One copy serves the whole press, so hooks replaced meanwhile cannot pair one set's `prepare`
  // with another set's `refused`.
  const SessionHooks hooks = d.session.hooks();
  PressPlan plan;
  plan.command = kind == HotkeyKind::Command;
  if (hooks.prepare) {
    plan = hooks.prepare(app, kind);
    // The `refused` hook is not called on this path, so a preparation that says no must give back
    // by itself whatever it took.
    if (!plan.go) return;
  }
  const auto target = app_context::capture_usage_app_context(app.desktop());
  // A dictation promoted by a selection finishes as an Assistant request.
  const HotkeyKind role = plan.command && kind == HotkeyKind::Dictation ? HotkeyKind::Command : kind;
  // The clock is read again rather than reusing `now`, so time spent in the preparation is not
  // counted in the session's usage figures.
  PressRequest request{.kind = role, .on_device = plan.on_device, .app_name = target.usage_app_name,
                       .now_ms = wall_ms(app), .capture = plan.capture};
  // The preparation chose the engine: it must still be the chosen one.
  if (hooks.prepare) request.on_device_now = [&app] { return engine::of(app)->requested(); };
  auto press = d.session.start(request);
  if (!press.started) {
    if (press.refused == "mode_changed") common::log_out("Hotkey", "The on-device mode changed during the press; not starting.");
    if (hooks.refused) hooks.refused(app, plan);
    return;
  }
  const StartedSession& started = *press.started;
  // Only an accepted press cancels older work, so only it says so.
  common::log_out("HotkeySelfHeal", "RESET_EPOCH bumped to " + std::to_string(started.epoch) +
                                        " (prior in-flight work, if any, is now cancelled)");
  d.recovery.clear();
  d.style_app.remember(started.session_id, target.usage_app_name);
  dictation_timing::begin(app, started.session_id);
  // This records the key that was pressed, not the resulting role: a dictation promoted by a
  // selection shows mode "dictation" with command_mode "true".
  d.timing.set_field(started.session_id, "mode", mode_name(kind));
  d.timing.set_field(started.session_id, "command_mode", plan.command ? "true" : "false");
  // Runs last, so the session's cells and timing record are in place before the hook acts on the
  // session.
  if (hooks.started) hooks.started(app, started);
}

void handle_hotkey_released(host::App& app) {
  DictationState& d = state(app);
  d.session.count_input(std::nullopt, true, false);
  // Done whether or not a session is recording: after a lost microphone the session has already
  // been released, and letting go of the key is what allows the next press before the 30 seconds
  // are up.
  d.session.clear_input_lost_hold();
  release_recording(app, false, 0);
}

bool release_after_input_loss(host::App& app, uint64_t session_id) {
  DictationState& d = state(app);
  const uint64_t now = wall_ms(app);
  // Must come before the release, because the loss is recorded only while the session is still
  // capturing. False here means that something else ended the session first, and no notice is
  // shown.
  if (!d.session.note_input_lost(session_id, now)) return false;
  d.timing.set_field(session_id, "input_lost", "device_unavailable");
  engine::show_notice(app, capture::INPUT_LOST_MESSAGE);
  host::log_dev("Audio", "Input lost during session " + std::to_string(session_id) + "; releasing.");
  return release_recording(app, true, session_id);
}

bool is_recording_active(host::App& app) { return state(app).session.is_recording_active(); }

void mark_session_stream_ready(host::App& app, uint64_t session_id) {
  state(app).session.mark_stream_ready(session_id, wall_ms(app));
}

std::optional<UsageSessionPayload> take_session_usage_payload(host::App& app, uint64_t session_id,
                                                              std::string_view text) {
  return state(app).session.take_usage_payload(session_id, text, wall_ms(app));
}

uint64_t execute_overlay_panic_reset(host::App& app) {
  DictationState& d = state(app);
  // Finishing steps waiting on the older epoch wake and return Superseded. The session cells are
  // not touched by this call, so recording is not ended by it.
  const uint64_t epoch = d.session.bump_epoch();
  common::log_out("PanicReset", "RESET_EPOCH bumped to " + std::to_string(epoch));
  d.follow_up.clear();
  d.recovery.clear();
  app.emit("overlay-panic-reset", {{"epoch", epoch}});
  return epoch;
}

bool commit_direct_transcript(host::App& app, uint64_t session_id, std::string text) {
  return state(app).session.commit_direct_transcript(session_id, std::move(text));
}

bool complete_session_once(host::App& app, uint64_t session_id, CompletionClaim& claim, std::string_view reason) {
  // Claimed before anything else, so when several paths declare the same transcript final, only
  // the first one's reason is recorded and only one event goes out.
  if (!claim.claim()) return false;
  DictationState& d = state(app);
  d.timing.mark(session_id, "asr_complete");
  d.timing.set_field(session_id, "asr_complete_reason", reason);
  host::log_dev("ElevenLabs", "Marking session paste-ready (" + std::string(reason) +
                                  "); socket cleanup may continue in background.");
  // Comes after the timing entries because it wakes the finishing step, which may then run on at
  // once in its own thread.
  d.session.raise_completed(session_id);
  app.emit("stream-reset", {{"session_id", session_id}});
  return true;
}

}  // namespace dictation
