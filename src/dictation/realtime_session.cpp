/*
 * Runs one realtime transcription session with ElevenLabs, from fetching a token to the last text.
 * The caller gets an audio queue at once, while a pool task mints the token and connects. From
 * then on two threads share the session: a sender turns queued chunks into frames and ends with a
 * final commit, and the receiver handles what the service answers. Either of them may finish the
 * text, so `state_mu` guards the transcript and `paste_ready` lets a single completion through.
 * The receiver's end also ends the sender, which is joined before the session is over.
 */
#include "dictation/realtime_session.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/log.h"
#include "dictation/codes.h"
#include "host/runtime.h"
#include "platform/time_limit.h"
#include "text/unicode.h"

namespace dictation::elevenlabs {
namespace {

constexpr std::string_view TAG = "ElevenLabs";

// What a line says of recognised words: how many characters, never the words.
std::string chars(std::string_view text) { return std::to_string(text::unicode::scalar_count(text)) + " chars"; }

// Where a line goes: standard output or error (with the timestamp), and
// whether it also becomes a "dev-log" event.
enum class Out { Print, PrintDev, ErrorDev, Dev };

// Shared ownership keeps the session alive for the pool task and the sender thread;
// RunningSessions holds it weakly.
struct Session : StoppableSession, std::enable_shared_from_this<Session> {
  Session(SessionStart s, SessionHooks h)
      : start(std::move(s)), hooks(std::move(h)), queue(std::make_shared<AudioQueue>(start.queue_capacity)) {}

  // Has to stay declared before `queue`: members are initialised in declaration order, and the
  // queue takes its capacity from here.
  const SessionStart start;
  const SessionHooks hooks;
  const std::shared_ptr<AudioQueue> queue;
  uint64_t id() const { return start.session_id; }

  // Set under sender_mu before the sender starts; read without the lock by
  // the sender and the receiver after that.
  std::shared_ptr<common::ws::Connection> socket;

  // The transcript state, one lock held only for short read-modify-writes.
  std::mutex state_mu;
  // The newest partial that no commit has replaced yet. It is the text to fall back on if the
  // service never commits it.
  std::optional<std::string> latest_partial;
  // Fingerprint of the last accepted commit, compared with the next one to drop a repeat.
  std::optional<std::string> last_commit_fingerprint;
  // Partials carry this number without advancing it, and the commit or claim that ends the
  // utterance uses it up. Partials numbered 0 are followed by final text 0, and the next partial
  // is 1.
  uint64_t next_utterance_id = 0;
  // Goes false in claim() and never back, so no later partial or commit can change the text.
  bool accepting_text = true;

  // Set by the sender when the audio has ended; from then on a commit can complete the session.
  std::atomic<bool> final_commit_requested{false};
  std::atomic<bool> committed_text_seen{false};
  // True while a partial has been shown that no commit has covered, meaning that the committed
  // text may still lack words.
  std::atomic<bool> partial_pending{false};
  // One-way flag that the text is final. Whoever flips it in complete() does the completion; an
  // abandoned session sets it directly so that nobody does.
  std::atomic<bool> paste_ready{false};

  // The sender's life: stop asks it to end early; done says it has.
  std::mutex sender_mu;
  // Serves two waits: the sender's wait for the final text and stop_sender()'s wait for
  // `sender_done`. That is why notify_all is used.
  std::condition_variable sender_cv;
  bool sender_stop = false;
  bool sender_done = false;

  void say(Out out, const std::string& message) const {
    if (out == Out::ErrorDev) {
      common::log_err(TAG, message);
    } else if (out != Out::Dev) {
      common::log_out(TAG, message);
    }
    if (out != Out::Print) hooks.dev_log("[ElevenLabs] " + message);
  }

  void emit_transcript(uint64_t utterance, const std::string& text, bool is_final) const {
    nlohmann::ordered_json payload;
    payload["session_id"] = id();
    payload["utterance_id"] = utterance;
    payload["text"] = text;
    payload["is_final"] = is_final;
    hooks.emit("asr-transcript", payload);
  }

  void emit_stream_reset() const {
    nlohmann::ordered_json payload;
    payload["session_id"] = id();
    hooks.emit("stream-reset", payload);
  }

  // The session's dictation was abandoned (the computer woke while it
  // recorded): nothing more is sent or taken from the service.
  bool abandoned() const { return hooks.abandoned && hooks.abandoned(id()); }

  // Wakes the sender from its wait for the final text.
  void wake_sender() {
    { std::lock_guard<std::mutex> lock(sender_mu); }
    // `paste_ready` changes outside `sender_mu`, so the empty lock scope above is needed. Without
    // it, a sender that had tested its condition but was not yet asleep could miss this call and
    // sit out the whole finalize timeout.
    sender_cv.notify_all();
  }

  void complete(std::string_view reason) {
    bool expected = false;
    // The receiver and the sender can both arrive here, for instance when the socket closes just
    // as the finalize timeout runs out. The exchange lets the first one through and turns the
    // others away.
    if (!paste_ready.compare_exchange_strong(expected, true)) return;
    // The text is final: the sender closes the connection now rather than
    // at the end of the finalize timeout.
    wake_sender();
    hooks.mark(id(), "asr_complete");
    hooks.field(id(), "asr_complete_reason", reason);
    say(Out::Dev, "Marking session paste-ready (" + std::string(reason) +
                      "); socket cleanup may continue in background.");
    hooks.raise_completed(id());
    emit_stream_reset();
  }

  // Claimed text becomes a final segment, unless the session's text is final already.
  void commit_claimed(uint64_t utterance, const std::string& raw, std::string_view source) {
    const std::string text(text::unicode::trim(raw));
    if (text.empty() || paste_ready.load()) return;
    hooks.mark(id(), "asr_fallback_commit");
    hooks.commit_segment(id(), text);
    emit_transcript(utterance, text, true);
    say(Out::Dev, "Fallback committed latest partial after " + std::string(source) + ": " + chars(text));
  }

  // Stops accepting text and claims the latest partial, if any.
  std::optional<std::pair<uint64_t, std::string>> claim() {
    // Deciding and taking happen under one lock, so when a closing socket and the finalize timeout
    // both try to claim, one gets the partial and the other gets nothing.
    std::lock_guard<std::mutex> lock(state_mu);
    if (!accepting_text) return std::nullopt;
    accepting_text = false;
    auto partial = std::exchange(latest_partial, std::nullopt);
    if (!partial) return std::nullopt;
    // The claimed text keeps the number its partials were emitted under, so the final event refers
    // to the same utterance.
    return std::make_pair(next_utterance_id++, std::move(*partial));
  }

  void partial_fallback() {
    if (auto claimed = claim()) commit_claimed(claimed->first, claimed->second, "close/error");
  }

  // Ends a session that never got a connection. It runs before the sender exists, so there is no
  // thread to stop, and it raises the completion itself instead of going through complete(), which
  // leaves `paste_ready` false.
  void start_failure(std::string_view kind, const std::string& message, const std::string* token_error = nullptr) {
    hooks.field(id(), "outcome", "error");
    hooks.field(id(), "error_kind", kind);
    if (token_error != nullptr) hooks.field(id(), "token_error", *token_error);
    say(Out::ErrorDev, message);
    hooks.raise_completed(id());
    emit_stream_reset();
    queue->close();
  }

  void run() {
    if (sender_stopping()) {
      // Stopped before it began (the application is exiting): no token, no connection.
      hooks.raise_completed(id());
      emit_stream_reset();
      queue->close();
      return;
    }
    say(Out::Print, "Starting realtime transcription task.");
    hooks.mark(id(), "token_acquire_start");
    auto token = hooks.get_token();
    if (!token) {
      // Uses the error code when the message is empty, so the log line and the recorded field
      // still say something.
      const std::string reason = without_query(token.error().message.empty() ? token.error().code : token.error().message);
      start_failure(codes::TOKEN_MINT_FAILED, "✗ Could not mint realtime token: " + reason, &reason);
      return;
    }
    hooks.mark(id(), "token_acquire_complete");
    if (token->empty()) {
      start_failure(codes::EMPTY_TOKEN, "✗ Empty realtime token returned by Supabase.");
      return;
    }
    const auto& s = start.settings;
    const std::string url =
        build_elevenlabs_url(start.endpoint.base_url, *token, SEND_RATE, s.language, s.keyterms, s.no_verbatim);
    say(Out::PrintDev, "Realtime token minted.");
    say(Out::PrintDev, "variant=elevenLabs model=" + std::string(MODEL_ID) +
                           " commit_strategy=manual no_verbatim=" + (s.no_verbatim ? "true" : "false") +
                           " input_rate=" + std::to_string(start.input_rate) + "Hz send_rate=" +
                           std::to_string(SEND_RATE) + "Hz channels=" + std::to_string(start.channels) +
                           " lang=" + s.language + " keyterms=" + std::to_string(s.keyterms.size()));
    hooks.mark(id(), "ws_connect_start");
    auto connected = common::ws::connect(url, start.endpoint.socket);
    if (!connected) {
      // The URL contains the token, so the error text goes through without_query before it is
      // logged.
      start_failure(codes::WS_CONNECT_FAILED, "✗ Connection failed: " + without_query(connected.error().message));
      return;
    }
    {
      // stop() reads the socket under this lock. Either it finds the connection and aborts it, or
      // it has already set `sender_stop` and the check below does so.
      std::lock_guard<std::mutex> lock(sender_mu);
      socket = *connected;
      // Stopped while it connected: the receiver below ends at once.
      if (sender_stop) socket->abort();
    }
    hooks.mark(id(), "ws_connected");
    say(Out::PrintDev, "✓ Connected to realtime WebSocket.");
    hooks.refill_token_reserve();
    // The sender is a thread of this session rather than a pool task: a task
    // queued while the program stops is dropped, and a receiver whose sender
    // never ran would wait on the service for ever. Joined below, so the
    // session ends only when both have.
    std::thread sender([self = shared_from_this()] { self->send_audio(); });
    // Blocks this pool thread until the connection closes, ends or fails.
    receive();
    hooks.mark(id(), "asr_socket_cleanup_complete");
    // Has to come before the join: the sender may be waiting for audio or for the final text, and
    // this is what gets it out of either wait.
    stop_sender();
    queue->close();
    sender.join();
  }

  void receive() {
    for (;;) {
      common::ws::Item item = socket->next();
      switch (item.kind) {
        case common::ws::ItemKind::Text:
          handle_text(item.data);
          break;
        case common::ws::ItemKind::Binary:
          break;
        case common::ws::ItemKind::Close: {
          std::string suffix;
          if (item.close_code) {
            suffix = " code=" + std::to_string(*item.close_code) + " reason=" + item.close_reason;
          }
          say(Out::PrintDev, "Connection closed." + suffix);
          // The fallback comes before complete(), because once `paste_ready` is set
          // commit_claimed() drops the text it is given.
          partial_fallback();
          complete("socket closed");
          return;
        }
        case common::ws::ItemKind::End:
          say(Out::PrintDev, "Connection ended without close frame.");
          partial_fallback();
          complete("connection ended");
          return;
        case common::ws::ItemKind::Error:
          hooks.field(id(), "outcome", "error");
          hooks.field(id(), "error_kind", "websocket_error");
          say(Out::ErrorDev, "✗ WebSocket error: " + without_query(item.data));
          partial_fallback();
          complete("websocket error");
          return;
      }
    }
  }

  void handle_text(const std::string& frame) {
    // Frames of an abandoned session are still read, so that the loop notices the connection's
    // end, but their content is ignored.
    if (abandoned()) return;
    auto message = parse_response(frame);
    if (!message) {
      say(Out::Print, "Unparsed text frame: " + frame);
      return;
    }
    const std::string& type = message->message_type;
    if (type == "session_started") {
      hooks.mark(id(), "asr_session_started");
      say(Out::PrintDev, "Session started: " + message->session_id.value_or("unknown"));
      // Readiness is announced just while the user is still recording. After a quick release the
      // audio already queued is transcribed all the same.
      if (hooks.is_recording_active()) {
        hooks.stream_ready(id());
        nlohmann::ordered_json payload;
        payload["session_id"] = id();
        hooks.emit("stream-ready", payload);
      } else {
        say(Out::Dev, "Session started after release; processing queued audio.");
      }
    } else if (type == "partial_transcript") {
      const std::string text(text::unicode::trim(message->text.value_or("")));
      // An empty partial leaves the earlier one in place as the fallback text.
      if (text.empty()) return;
      uint64_t utterance = 0;
      {
        std::lock_guard<std::mutex> lock(state_mu);
        if (!accepting_text || paste_ready.load()) return;
        latest_partial = text;
        utterance = next_utterance_id;
      }
      hooks.mark(id(), "first_partial_transcript");
      partial_pending = true;
      emit_transcript(utterance, text, false);
    } else if (type == "committed_transcript" || type == "committed_transcript_with_timestamps") {
      handle_commit(std::string(text::unicode::trim(message->text.value_or(""))));
    } else if (type == "error" || type == "auth_error" || type == "quota_exceeded" || type == "commit_throttled") {
      // An error message from the service is recorded but does not end the session. Text may still
      // follow, and otherwise the connection's end or the finalize timeout completes it.
      hooks.field(id(), "outcome", "error");
      hooks.field(id(), "error_kind", type);
      say(Out::ErrorDev, "✗ message_type=" + type + " error=" + message->error.value_or("Unknown ElevenLabs error") +
                             " extra=" + message->extra.dump());
    } else {
      say(Out::Print, "Unhandled message_type=" + type + " frame=" + frame);
    }
  }

  // Accepts a commit unless the text is already final or repeats the previous commit. Logging and
  // hooks run after `state_mu` is released, so the lock is not held across outside code.
  void handle_commit(const std::string& text) {
    if (text.empty()) return;
    uint64_t utterance = 0;
    {
      std::unique_lock<std::mutex> lock(state_mu);
      if (!accepting_text || paste_ready.load()) {
        lock.unlock();
        say(Out::Dev, "Ignoring late commit after paste-ready: " + chars(text));
        return;
      }
      std::string fingerprint = transcript_fingerprint(text);
      // An empty optional equals no string, so the first commit is never taken for a repeat. The
      // comparison reaches back one commit: A, B, A is accepted three times, while A, A is
      // accepted once.
      if (fingerprint == last_commit_fingerprint) {
        lock.unlock();
        say(Out::Dev, "Skipping duplicate commit: " + chars(text));
        // Once the final commit was requested, a repeat serves as the answer to it: no newer words
        // are coming, so the session can complete without waiting for the timeout.
        if (final_commit_requested.load()) {
          partial_pending = false;
          if (committed_text_seen.load() && !hooks.is_recording_active()) {
            complete("duplicate commit confirmed final text");
          }
        }
        return;
      }
      utterance = next_utterance_id++;
      // The commit replaces the partial. Left in place, it could be claimed later and add the same
      // words again.
      latest_partial.reset();
      last_commit_fingerprint = std::move(fingerprint);
    }
    hooks.mark(id(), "first_committed_transcript");
    committed_text_seen = true;
    partial_pending = false;
    // The segment is handed over before complete() below, so the completion is not raised ahead of
    // its text.
    hooks.commit_segment(id(), text);
    emit_transcript(utterance, text, true);
    say(Out::Dev, "Committed: " + chars(text));
    if (final_commit_requested.load() && !hooks.is_recording_active()) {
      complete("final commit received after release");
    }
  }

  bool sender_stopping() {
    std::lock_guard<std::mutex> lock(sender_mu);
    return sender_stop;
  }

  // For the receiver's thread, after the sender was started: `sender_done` is set by the sender
  // alone, so without one the wait here would never end. The socket must be set too.
  void stop_sender() {
    {
      std::lock_guard<std::mutex> lock(sender_mu);
      // Raised before the queue is interrupted, so a sender that leaves its loop because of that
      // finds the flag and skips the final commit.
      sender_stop = true;
    }
    sender_cv.notify_all();
    queue->interrupt();
    socket->abort();
    std::unique_lock<std::mutex> lock(sender_mu);
    sender_cv.wait(lock, [this] { return sender_done; });
  }

  // Can be called from another thread at any stage and does not wait for the session to end.
  // Before the connection exists it leaves the flag for run() to find, and the socket is copied so
  // that the abort happens outside the lock.
  void stop() override {
    std::shared_ptr<common::ws::Connection> connection;
    {
      std::lock_guard<std::mutex> lock(sender_mu);
      sender_stop = true;
      connection = socket;
    }
    sender_cv.notify_all();
    queue->interrupt();
    if (connection) connection->abort();
  }

  void send_audio() {
    // stream_audio() has several early returns; this wrapper makes sure each of them still reports
    // `sender_done`.
    stream_audio();
    {
      std::lock_guard<std::mutex> lock(sender_mu);
      sender_done = true;
    }
    sender_cv.notify_all();
  }

  void stream_audio() {
    const platform::Stopwatch started(hooks.clock.get());
    uint64_t chunks = 0;
    uint64_t samples = 0;
    uint64_t dropped_seen = 0;
    for (;;) {
      auto chunk = queue->pop();
      if (!chunk) break;
      // dropped() is a running total, so a line is logged when it has grown and not for every
      // chunk after a loss.
      if (const uint64_t dropped = queue->dropped(); dropped > dropped_seen) {
        dropped_seen = dropped;
        common::log_err(TAG, "Audio queue was full; " + std::to_string(dropped) +
                                 " oldest chunks dropped in this session so far.");
      }
      const auto mono = normalize_audio_chunk(*chunk, start.input_rate, start.channels, SEND_RATE);
      if (mono.empty()) continue;
      if (auto sent = socket->send_text(input_audio_chunk(mono, false)); !sent) {
        common::log_err(TAG, "Send error: " + without_query(sent.error().message));
        // Leaves the loop but not the function: the steps below still run, so text received so far
        // can complete the session.
        break;
      }
      if (chunks == 0) hooks.mark(id(), "first_frame_sent");
      ++chunks;
      // Counts samples after conversion to SEND_RATE, which the duration logged below relies on.
      // At a rate of 16000, for example, 8000 samples would read as 500ms.
      samples += mono.size();
    }
    if (sender_stopping()) return;
    if (abandoned()) {
      // No final commit, and nothing the service still sends is taken: the
      // session ends without a completion of its own (the wake gave it one).
      (void)claim();
      // With the partial claimed and this flag set, the complete() that the receiver calls when
      // the socket closes does nothing.
      paste_ready = true;
      say(Out::Dev, "Session abandoned; no final commit sent.");
      (void)socket->close();
      return;
    }
    // The flag goes up before the frame leaves, so a reply that beats the
    // sender back here still counts as the answer to the final commit.
    final_commit_requested = true;
    (void)socket->send_text(input_audio_chunk({}, true));
    hooks.mark(id(), "final_commit_requested");
    const auto elapsed = started.elapsed_ms();
    say(Out::PrintDev, "Final commit requested after sending " + std::to_string(chunks) + " chunks (" +
                           std::to_string(samples * 1000 / SEND_RATE) + "ms audio, " + std::to_string(elapsed) +
                           "ms elapsed).");
    // Nothing is outstanding when text was committed and no partial followed it, so the session
    // need not wait for the service's reply. The wait below then returns at once.
    if (committed_text_seen.load() && !partial_pending.load() && !hooks.is_recording_active()) {
      complete("all committed text was ready at release");
    }
    {
      std::unique_lock<std::mutex> lock(sender_mu);
      // Ends early on a stop or a completion. complete() takes `sender_mu` itself, so it must not
      // be called inside this scope.
      sender_cv.wait_for(lock, start.settings.finalize_timeout, [this] { return sender_stop || paste_ready.load(); });
      if (sender_stop) return;
    }
    if (!paste_ready.load()) {
      // Gives nothing if the receiver has just claimed the partial or a commit replaced it; the
      // session then completes with the segments it has.
      if (auto claimed = claim()) {
        commit_claimed(claimed->first, claimed->second, "ASR finalize timeout");
        partial_pending = false;
      }
      complete("ASR finalize timeout reached; using best available transcript");
    }
    (void)socket->close();
  }
};

}  // namespace

SessionSettings load_session_settings(const text::SettingsReader& read, std::optional<std::string_view> signed_in) {
  return SessionSettings{.language = load_language(read),
                         .keyterms = load_elevenlabs_keyterms(read, signed_in),
                         .no_verbatim = load_elevenlabs_no_verbatim(read),
                         .finalize_timeout = load_asr_finalize_timeout_ms(read)};
}

void RunningSessions::add(const std::shared_ptr<StoppableSession>& session) {
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Sessions are held weakly, and the ones that have ended are cleared out whenever a new one is
    // added.
    std::erase_if(sessions_, [](const auto& s) { return s.expired(); });
    stopped = stopped_;
    if (!stopped) sessions_.push_back(session);
  }
  // A session added after stop_all() is stopped straight away, outside `mu_`. Its run() then sees
  // the flag and raises the completion without fetching a token.
  if (stopped) session->stop();
}

void RunningSessions::stop_all() {
  std::vector<std::weak_ptr<StoppableSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    // The list is taken out under the lock and the sessions are stopped after it, so stopping them
    // does not hold up add().
    sessions.swap(sessions_);
  }
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->stop();
  }
}

std::shared_ptr<AudioQueue> start_realtime_session(SessionStart start, SessionHooks hooks, RunningSessions* running) {
  auto session = std::make_shared<Session>(std::move(start), std::move(hooks));
  // Registered before the task is queued, so stop_all() can reach a session that has not begun to
  // run.
  if (running != nullptr) running->add(session);
  host::runtime::spawn_blocking([session] { session->run(); });
  // Returned before the token and the connection exist, so the caller can queue audio from the
  // start and the sender catches up once connected.
  return session->queue;
}

}  // namespace dictation::elevenlabs
