// One dictation's conversation with the realtime speech service: the token,
// the connection, the audio sender, the incoming transcripts and the one
// moment the session's text is declared final.
//
//   elevenlabs::SessionStart start{.session_id = 7, .input_rate = 48000, .channels = 2,
//                                  .settings = elevenlabs::load_session_settings(host::stored_setting, user)};
//   auto queue = elevenlabs::start_realtime_session(std::move(start), hooks);
//   queue->push(chunk);      // the capture, for every buffer
//   queue->close();          // the release: the final commit follows
//
// start_realtime_session returns at once; the session runs on two threads of
// the blocking pool (the session task, which reads the socket, and the
// sender) and reports through its hooks, each call tagged with the session
// id. The hooks are called from those threads and must not block for long.
//
// Once the session's text is final ("paste-ready": hooks.raise_completed ran)
// nothing more reaches hooks.commit_segment, and no partial is announced:
// words that arrive late never leak into the text or the next dictation. The
// connection is closed then, without waiting out the finalize timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/websocket_client.h"
#include "dictation/audio_queue.h"
#include "dictation/elevenlabs.h"
#include "platform/time_limit.h"

namespace dictation::elevenlabs {

struct SessionSettings {
  std::string language = "en";
  std::vector<std::string> keyterms;
  bool no_verbatim = false;
  std::chrono::milliseconds finalize_timeout{3000};
};

// The settings as stored now ("language", key terms, "elevenLabsNoVerbatim",
// "asrFinalizeTimeoutMs"); the names among the key terms only while the
// details belong to `signed_in`.
SessionSettings load_session_settings(const text::SettingsReader& read, std::optional<std::string_view> signed_in);

struct Endpoint {
  // Scheme and host; ws:// only for a loopback address.
  std::string base_url = std::string(DEFAULT_BASE_URL);
  common::ws::Options socket;  // bounded connect and close
};

struct SessionStart {
  uint64_t session_id = 0;
  uint32_t input_rate = 0;
  uint16_t channels = 0;
  SessionSettings settings;
  Endpoint endpoint;
  size_t queue_capacity = AudioQueue::DEFAULT_CAPACITY;
};

// How a session reaches the rest of the program. Every member but `abandoned` must be set.
struct SessionHooks {
  // A realtime token, or the reason there is none. Blocking; bounded by its owner.
  std::function<common::Result<std::string>()> get_token;
  // After a connection: start minting the next token in the background.
  std::function<void()> refill_token_reserve;
  // "asr-transcript", "stream-ready", "stream-reset" to every window.
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> emit;
  // A developer line ("[ElevenLabs] …", no timestamp) for the "dev-log" event.
  std::function<void(const std::string& line)> dev_log;
  // The session's timing record: a mark, a field.
  std::function<void(uint64_t session_id, std::string_view mark)> mark;
  std::function<void(uint64_t session_id, std::string_view name, std::string_view value)> field;
  // Whether any dictation still captures.
  std::function<bool()> is_recording_active;
  // The service accepted the session while the dictation still captures.
  std::function<void(uint64_t session_id)> stream_ready;
  // One committed segment of this session, in order.
  std::function<void(uint64_t session_id, const std::string& text)> commit_segment;
  // The session's text is final, or will never come (a start failure); once.
  std::function<void(uint64_t session_id)> raise_completed;
  // True once the session was abandoned (the computer woke while it
  // recorded): no final commit goes out and nothing more the service sends
  // is taken. Nothing: never.
  std::function<bool(uint64_t session_id)> abandoned;
  // The clock the log lines' spans are read on (the App's); nothing: the system's.
  std::shared_ptr<const platform::Clock> clock;
};

// A session as the application's exit sees it.
class StoppableSession {
 public:
  virtual ~StoppableSession() = default;
  // Ends the session's waits and cuts its connection at once; from any thread.
  virtual void stop() = 0;
};

// The sessions still running, so that the application's exit stops them
// instead of waiting out a finalize wait whose words nobody takes any more
// (a session superseded by a newer dictation waits for its final words).
class RunningSessions {
 public:
  // A session started after stop_all() is stopped at once.
  void add(const std::shared_ptr<StoppableSession>& session);
  void stop_all();

 private:
  std::mutex mu_;  // guards both below
  std::vector<std::weak_ptr<StoppableSession>> sessions_;
  bool stopped_ = false;
};

// The sending end of the session's audio queue. `running`: where the
// session is kept for the exit (nothing: it runs out on its own).
std::shared_ptr<AudioQueue> start_realtime_session(SessionStart start, SessionHooks hooks,
                                                   RunningSessions* running = nullptr);

}  // namespace dictation::elevenlabs
