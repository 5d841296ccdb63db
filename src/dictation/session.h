// The dictation session's cells: which session is capturing, which one's
// transcript is final, the cancellation epoch, the audio queue the input
// callback feeds, the committed transcript segments, the usage figures, and
// the flags the meeting recorder and the on-device engine read. One Session
// per App, held by DictationState; the press and release handlers below and
// the capture, realtime and finishing code all work through it.
//
// Session ids come from one counter that only grows; the first session is 1
// and 0 means "none".
//
//   auto& s = dictation::state(app).session;
//   // press (handle_hotkey_pressed does this):
//   auto press = s.start({.kind = HotkeyKind::Dictation, .app_name = "Notes", .now_ms = now});
//   if (!press.started) return;                          // already capturing, or within the input-loss hold
//   // capture thread:
//   s.publish_transcription(id, sender);                 // false: the session ended meanwhile
//   s.push_audio(chunk);                                 // the input callback
//   // realtime session of session `id` (any thread, any time, even after a newer press):
//   s.commit_direct_transcript(id, "hello world");       // dropped unless `id` is the current session
//   CompletionClaim once;                                // one per realtime session
//   dictation::complete_session_once(app, id, once, "socket closed");   // the first call wins
//   // finishing step:
//   auto waited = s.wait_for_transcript(id, epoch, finalize_timeout + 250ms);
//   std::string text = s.transcript_of(id);              // "" unless `id` is still the current session
//   auto role = s.take_role(id);                         // its role, selection and saved pasteboard
//   auto usage = s.take_usage_payload(id, text, now_ms);
//
// Rules that hold by construction:
//   - a segment carries its session id; a segment of any session but the
//     current one is dropped, and a press empties the list, so nothing of
//     session N can reach the text of session N+1;
//   - completion only raises COMPLETED (never lowers it), and the first claim
//     of a session's CompletionClaim is the only one that acts;
//   - only an accepted press raises the epoch: a press that is refused (a
//     session is capturing, or the microphone was lost under 30 s ago) never
//     cancels the running session's work;
//   - the role, the selection and the saved pasteboard are kept with the
//     session id: only that session's finishing step can take them;
//   - a release for a session that is not the current one changes nothing,
//     the meeting recorder's "dictating" flag included.
//
// Any thread. Locks: the recording lock before the audio-queue, segments,
// usage and role locks (never the other way); the progress lock is taken
// alone. No lock is held while an event is emitted or a hook runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/hotkey.h"
#include "text/rich_clipboard.h"

namespace host {
class App;
}

namespace dictation {

// Presses are ignored for this long after the microphone was lost mid-session.
inline constexpr uint64_t INPUT_LOST_HOLD_MS = 30000;
inline constexpr uint8_t USAGE_SCHEMA_VERSION = 2;

// The sending end of a session's audio queue, made by whoever receives the
// audio (the realtime client or the on-device engine). Dropping the last
// reference closes the queue: the receiver sees the end of the audio.
class AudioQueueSender {
 public:
  virtual ~AudioQueueSender() = default;
  // Queues one chunk of interleaved signed 16-bit samples. Must not block;
  // false when the receiving side is gone.
  virtual bool send(std::vector<int16_t> chunk) = 0;
};

// The usage figures of one session. Times are wall-clock ms since the epoch.
struct SessionUsageState {
  uint64_t session_id = 0;
  uint64_t started_ms = 0;
  std::string app_name;
  std::optional<uint64_t> stream_ready_ms;  // set once
  std::optional<uint64_t> released_ms;      // the latest release
};

// Payload of "usage-session-complete" and input of the usage record.
struct UsageSessionPayload {
  uint64_t session_id = 0;
  uint64_t ts = 0;
  uint64_t words = 0;
  uint64_t duration_ms = 0;
  std::string app_name;
  uint8_t schema_version = USAGE_SCHEMA_VERSION;
  // {"session_id","ts","words","duration_ms","app_name","schema_version"}, in this order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const UsageSessionPayload&) const = default;
};

// Payload of "speech-recovery": {"sessionId","message","action"}.
struct SpeechRecoveryPayload {
  uint64_t session_id = 0;
  std::string message;
  std::string action;
  nlohmann::ordered_json to_json() const;
};

// Payload of "audio-device-warning": {"sessionId","message"}.
struct AudioDeviceWarningPayload {
  uint64_t session_id = 0;
  std::string message;
  nlohmann::ordered_json to_json() const;
};

// Runs of characters that are not Unicode white space. Pure.
uint64_t count_words(std::string_view text);
// Joins committed segments: each trimmed, blanks skipped, one space between
// two unless the text so far ends in white space or the segment starts with
// one of ! ) , . : ; ? ] }. Pure.
std::string assemble_segments(const std::vector<std::string>& segments);

// A session's once-only completion: one per realtime (or on-device) session,
// shared by everything that may declare its transcript final.
class CompletionClaim {
 public:
  // True for the first call only. Lock-free.
  bool claim() noexcept {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true);
  }
  bool claimed() const noexcept { return claimed_.load(); }

 private:
  std::atomic<bool> claimed_{false};
};

// What the press captured for its session: the selected text and the
// pasteboard as it was (type, text), for the Assistant and for restoring the
// pasteboard after a paste.
struct PressCapture {
  std::optional<std::string> selected_text;
  std::vector<std::pair<std::string, std::string>> saved_pasteboard;
  // The whole pasteboard (every item) as it was before the selection was
  // copied: what the finishing step writes back.
  std::optional<text::rich_clipboard::ClipboardSnapshot> snapshot;
  bool operator==(const PressCapture&) const = default;
};

// The role a session was started in, with what its press captured.
struct SessionRole {
  uint64_t session_id = 0;
  HotkeyKind kind = HotkeyKind::Dictation;
  std::optional<PressCapture> capture;
};

struct PressRequest {
  HotkeyKind kind = HotkeyKind::Dictation;
  bool on_device = false;   // the on-device engine transcribes this session
  std::string app_name;     // the target application, for the usage figures
  uint64_t now_ms = 0;      // wall-clock ms of the press
  // What the press captured before it reached the cells; kept with the role.
  std::optional<PressCapture> capture;
  // Whether the on-device mode is chosen now. Asked again with the recording
  // lock held, so that a mode that changed since the press was prepared (an
  // engine stopped on the way) refuses it instead of starting a session on
  // the wrong engine, and an engine's cancel that takes the lock after it
  // finds the session. Must answer at once and take no lock of the session.
  std::function<bool()> on_device_now;
};

struct StartedSession {
  uint64_t session_id = 0;
  uint64_t epoch = 0;  // the epoch this press raised to
  HotkeyKind kind = HotkeyKind::Dictation;
  bool on_device = false;
};

struct PressOutcome {
  std::optional<StartedSession> started;
  // Why not: "already_recording", "input_lost_hold" or "mode_changed"; empty
  // when started.
  std::string refused;
};

struct ReleasedSession {
  uint64_t session_id = 0;
  HotkeyKind kind = HotkeyKind::Dictation;  // the role it was started in
  // A copy of what its press captured, for a finishing step that finds its
  // role already replaced by a newer press (it still gives the pasteboard back).
  std::optional<PressCapture> capture;
  uint64_t epoch = 0;       // hand to the finishing step: work of an older epoch drops its effects
  bool on_device = false;   // the session ran on the on-device engine
};

enum class TranscriptWait {
  Completed,   // COMPLETED reached the session
  Superseded,  // the epoch moved on (a newer press, a panic reset, ...)
  TimedOut,    // the limit passed first
};

// What a press settled before it reached the cells: whether it goes on, on
// which engine, as which role, and what it copied of the selection.
struct PressPlan {
  bool go = true;          // false: refused (the plan's maker told the user)
  bool on_device = false;  // the on-device engine transcribes this session
  bool command = false;    // an Assistant session (the Command role, or a dictation promoted by a selection)
  std::optional<PressCapture> capture;
};

// What the rest of the dictation path plugs in (press checks, capture,
// finishing step). Each runs with no session lock held, on the thread of the
// press or release.
struct SessionHooks {
  std::function<void(host::App&, const StartedSession&)> started;
  std::function<void(host::App&, const ReleasedSession&)> released;
  // Before the cells: the checks that refuse with a message and the
  // selection copy. Empty: every press goes on, as the role it was pressed in.
  std::function<PressPlan(host::App&, HotkeyKind)> prepare;
  // The cells refused a prepared press (a session is capturing): give back
  // what `prepare` took.
  std::function<void(host::App&, const PressPlan&)> refused;
};

// What reached the session (diagnostics and tests).
struct SessionInputs {
  size_t dictation_presses = 0;
  size_t command_presses = 0;
  size_t translate_presses = 0;
  size_t releases = 0;
  size_t wakes = 0;
};

class Session {
 public:
  // ---- press, release, wake, cancel ----

  // The press: unless a session is capturing or the microphone was lost
  // under INPUT_LOST_HOLD_MS ago, raises the epoch, takes the next session
  // id, marks it capturing (and the meeting recorder's microphone muted),
  // records the on-device session and the role, starts fresh usage figures
  // and empties the transcript. A refused press changes nothing.
  PressOutcome start(const PressRequest& press);
  // Ends the capture of the current session (any, or only `match_session`):
  // not capturing any more, the audio queue taken out and dropped, the
  // "dictating" flag cleared, the release time recorded. Nothing when no
  // session is capturing or `match_session` is not the current one.
  std::optional<ReleasedSession> release(std::optional<uint64_t> match_session, uint64_t now_ms);
  // The computer woke: a capturing session is abandoned (marked abandoned
  // before its queue is dropped, not capturing, roles cleared, COMPLETED
  // raised to it, usage dropped; its segments are refused from then on). The
  // abandoned id, or nothing when none was capturing. "dictating" is cleared
  // either way.
  std::optional<uint64_t> abandon_on_wake();
  // Aborts the capturing session when it runs on the on-device engine: not
  // capturing, queue dropped, "dictating" cleared, usage dropped. The id, or
  // nothing.
  std::optional<uint64_t> cancel_on_device();
  // The microphone of `session_id` was lost: presses are held off from
  // `now_ms` (at least 1). False (nothing recorded) unless it is the
  // capturing session.
  bool note_input_lost(uint64_t session_id, uint64_t now_ms);
  // The hotkey release ends any input-loss hold.
  void clear_input_lost_hold();
  // Raises the epoch (panic reset, on-device stop or account change); the new value.
  uint64_t bump_epoch();

  // ---- reads ----

  bool is_recording_active() const;
  uint64_t current_session() const { return current_.load(); }
  uint64_t completed_session() const { return completed_.load(); }
  uint64_t reset_epoch() const { return epoch_.load(); }
  uint64_t delivery_pending_session() const { return delivery_pending_.load(); }
  uint64_t on_device_session() const { return on_device_session_.load(); }
  uint64_t input_lost_session() const { return input_lost_session_.load(); }
  uint64_t input_lost_hold_since_ms() const { return input_lost_hold_since_ms_.load(); }
  // Whether the wake abandoned `session_id`.
  bool abandoned(uint64_t session_id) const { return session_id != 0 && abandoned_.load() == session_id; }
  // While true the meeting recorder records silence for its microphone side.
  bool dictating() const { return dictating_.load(); }
  // The current session's role is the Assistant's / translation's.
  bool command_mode_active() const;
  bool translate_mode_active() const;
  // Keeps what the press of `session_id` captured; false (dropped) unless
  // that session's role is still held.
  bool remember_capture(uint64_t session_id, PressCapture capture);
  // The finishing step takes its session's role and capture (the cell is then
  // empty); nothing when the role held is another session's.
  std::optional<SessionRole> take_role(uint64_t session_id);

  // ---- the audio queue ----

  // Publishes the session's queue, only while that session is capturing.
  // False: the session ended (or another began) first; the sender is dropped.
  bool publish_transcription(uint64_t session_id, std::shared_ptr<AudioQueueSender> sender);
  // The input callback: hands the chunk to the published queue. False when
  // no queue is published or it refused. Takes only the queue lock.
  bool push_audio(std::vector<int16_t> chunk);
  // The session whose queue is published, or 0.
  uint64_t published_session() const;

  // ---- the transcript ----

  // Appends a committed segment of `session_id`; dropped (false) unless that
  // session is the current one and was not abandoned.
  bool commit_direct_transcript(uint64_t session_id, std::string text);
  // The session's segments, assembled; "" unless it is still the current session.
  std::string transcript_of(uint64_t session_id) const;
  std::vector<std::string> segments_of(uint64_t session_id) const;
  // The words of `session_id` as the press that superseded it found them,
  // assembled; "" unless it is the session just before the current one. Its
  // finishing step keeps them in the history instead of dropping them.
  std::string superseded_transcript_of(uint64_t session_id) const;
  // Raises COMPLETED to `session_id` (never lowers it) and wakes the waiters.
  void raise_completed(uint64_t session_id);
  // Blocks until COMPLETED reaches `session_id`, the epoch differs from
  // `epoch`, or `limit` passes.
  TranscriptWait wait_for_transcript(uint64_t session_id, uint64_t epoch, std::chrono::milliseconds limit);
  // The finishing step's mark: stores the id; end puts 0 back only when it still holds it.
  void begin_delivery(uint64_t session_id);
  void end_delivery(uint64_t session_id);

  // ---- the activity signal ----

  // Calls `listener` after every change of what other areas read of the
  // dictation (dictating, capturing, delivery pending), on the thread that
  // made the change, with no lock of the session held; it must be quick and
  // may read the session. Answers the watch's number for unwatch_activity.
  uint64_t watch_activity(std::function<void()> listener);
  // Stops the calls; one already under way may still finish.
  void unwatch_activity(uint64_t id);

  // ---- usage figures ----

  // First stream-ready time of the session (only once, only for its state).
  void mark_stream_ready(uint64_t session_id, uint64_t now_ms);
  // The session's release time (replacing an earlier one).
  void mark_released(uint64_t session_id, uint64_t now_ms);
  // Takes the usage state out (the cell is empty afterwards in every case);
  // a payload only when it belonged to `session_id` and `text` has a word.
  std::optional<UsageSessionPayload> take_usage_payload(uint64_t session_id, std::string_view text, uint64_t now_ms);
  // Removes the state only when it belongs to `session_id`.
  void clear_session_usage(uint64_t session_id);
  std::optional<SessionUsageState> usage_state() const;

  // ---- settings, hooks, diagnostics ----

  // Whether the start, stop and success sounds play. Initially on.
  void set_sound_effects(bool on);
  bool sound_effects_enabled() const;
  void set_hooks(SessionHooks hooks);
  SessionHooks hooks() const;
  SessionInputs inputs() const;
  void count_input(std::optional<HotkeyKind> press, bool release, bool wake);

 private:
  void notify_progress();
  void notify_activity();
  std::shared_ptr<AudioQueueSender> take_queue_locked();

  // IS_RECORDING; taken before queue_mu_.
  mutable std::mutex recording_mu_;
  bool recording_ = false;
  // ACTIVE_TRANSCRIPTION_TX.
  mutable std::mutex queue_mu_;
  uint64_t queue_session_ = 0;
  std::shared_ptr<AudioQueueSender> queue_;

  std::atomic<uint64_t> current_{0};
  std::atomic<uint64_t> completed_{0};
  std::atomic<uint64_t> delivery_pending_{0};
  std::atomic<uint64_t> epoch_{0};
  std::atomic<uint64_t> on_device_session_{0};
  std::atomic<uint64_t> input_lost_session_{0};
  std::atomic<uint64_t> input_lost_hold_since_ms_{0};
  std::atomic<uint64_t> abandoned_{0};  // the last session the wake abandoned
  std::atomic<bool> dictating_{false};

  // COMMAND_MODE_ACTIVE / TRANSLATE_MODE_ACTIVE and the press's captures, with their session.
  mutable std::mutex role_mu_;
  std::optional<SessionRole> role_;

  // DIRECT_TRANSCRIPT_SEGMENTS: segments of segments_session_ only.
  mutable std::mutex segments_mu_;
  uint64_t segments_session_ = 0;
  std::vector<std::string> segments_;
  // The previous session's segments as the press that ended them found them.
  uint64_t superseded_session_ = 0;
  std::vector<std::string> superseded_segments_;

  // SESSION_USAGE_STATE.
  mutable std::mutex usage_mu_;
  std::optional<SessionUsageState> usage_;

  // Wakes wait_for_transcript on completion and epoch changes.
  std::mutex progress_mu_;
  std::condition_variable progress_cv_;

  // The activity signal's listeners; taken alone.
  std::mutex activity_mu_;
  uint64_t next_activity_listener_ = 1;
  std::map<uint64_t, std::shared_ptr<const std::function<void()>>> activity_listeners_;

  // Settings, hooks and counters.
  mutable std::mutex mu_;
  bool sound_effects_ = true;
  SessionHooks hooks_;
  SessionInputs inputs_;
};

// ---- with the application ----

// The press handler of every role: starts a session through the cells, opens
// its timing record and hands it to the start hook. A refused press is only
// counted.
void handle_hotkey_pressed(host::App& app, HotkeyKind kind);
// The release handler of every role: ends the input-loss hold and releases
// the current session, then hands it to the release hook.
void handle_hotkey_released(host::App& app);
// The capture's stream-error path (its own thread): only while `session_id`
// is the capturing session, holds presses off for 30 s, sets the timing field
// "input_lost" to "device_unavailable", logs "[Audio] Input lost during
// session <id>; releasing." and releases that session (match-session), then
// hands it to the release hook. False when it was not the capturing session.
bool release_after_input_loss(host::App& app, uint64_t session_id);
// True while a dictation session captures audio.
bool is_recording_active(host::App& app);
// The realtime service accepted `session_id`: its usage figures start from
// now (the application's clock), once.
void mark_session_stream_ready(host::App& app, uint64_t session_id);
// Session::take_usage_payload at the application's clock.
std::optional<UsageSessionPayload> take_session_usage_payload(host::App& app, uint64_t session_id,
                                                              std::string_view text);
// The wake callback: abandons a session that was capturing across sleep.
void handle_system_wake(host::App& app);

// The overlay's panic reset: raises the epoch (so in-flight work drops its
// effects), disarms the follow-up, logs "[PanicReset] RESET_EPOCH bumped to
// <n>" and emits "overlay-panic-reset" {"epoch"}. The new epoch.
uint64_t execute_overlay_panic_reset(host::App& app);

// Appends a committed segment for `session_id` (see Session::commit_direct_transcript).
bool commit_direct_transcript(host::App& app, uint64_t session_id, std::string text);
// Declares the transcript of `session_id` final, once per `claim`: the timing
// mark "asr_complete" and field "asr_complete_reason", the dev-log line
// "[ElevenLabs] Marking session paste-ready (<reason>); ...", COMPLETED
// raised, "stream-reset" {"session_id"}. True for the call that acted.
bool complete_session_once(host::App& app, uint64_t session_id, CompletionClaim& claim, std::string_view reason);

}  // namespace dictation
