// A cloud recording's live captions: the recorded audio streams to the
// realtime speech service, whose running guesses become the caption
// ("meeting-live-partial") and whose committed texts become paragraphs of the
// meeting at once (recorder/live_turns.h).
//
//   auto captions = recorder::CloudCaptions::start(app, {.meeting = live, .base_url = speech, .language = "en"});
//   captions->push(block);        // the capture thread, every written tick: returns at once
//   captions->close_and_commit(); // the capture ended: final commit, waits (bounded) for its text
//   if (captions->has_turns()) ...
//
// One connection at a time, each opened with a fresh token from the maker
// API's "live-token" operation and the address of realtime_url. Every block
// goes out as one "input_audio_chunk" text frame (100 ms: 3,200 bytes, 4,268
// characters of base64); the first block of a connection that follows a
// committed text carries the last 50 characters of it as "previous_text".
// The service's word times count from a connection's first block, so each
// connection keeps the place it started at in the recorded audio (its offset)
// and a paragraph's times are shifted by it. Every block handed to the
// service, sent or not, counts towards that place, so later paragraphs stay
// in step with the recording (and with the level frames that choose their
// speaker).
//
// When the service cannot be had the recording goes on without captions and
// the meeting says why in its statusMessage:
//   - no token: the reason, then " The recording continues and is transcribed when you stop.";
//   - five connections in a row that could not be opened (each bounded by the
//     socket's connect time, 2 s apart): "Live transcript paused: Sorvane
//     couldn't connect. ...";
//   - the service refusing the account while streaming ("auth_error",
//     "quota_exceeded"): the same paused sentence; another connection would
//     only be refused again.
// A connection lost while streaming is reopened with the next block and a new
// token, at once the first time and then after 2 s, 4 s, ... up to 30 s while
// connections keep breaking without a committed text; blocks wait meanwhile
// and go out afterwards. Once the capture has ended, a connection that fails
// or breaks ends the captions: the whole recording is transcribed next, and
// the recording's finishing never waits on retries.
//
// At the end the capture's close makes the final commit (an empty frame with
// "commit" true); the first committed text within 4 s is the last paragraph.
// The token travels in the address's query and never reaches a log line:
// failures are logged without the address.
//
// push comes from the capture thread and never waits; the connection runs on
// two threads of the blocking pool (the sender, which owns the connection's
// course, and the reader); close_and_commit, has_turns and abandon from any
// thread. The meeting is touched only through add_turn, partial and status.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/websocket_client.h"
#include "recorder/live_turns.h"

namespace host {
class App;
}

namespace recorder {

namespace live_texts {
inline constexpr std::string_view CONTINUES = " The recording continues and is transcribed when you stop.";
inline constexpr std::string_view UNREACHABLE = "Live transcript unavailable: couldn't reach Sorvane.";
inline constexpr std::string_view PAUSED =
    "Live transcript paused: Sorvane couldn't connect. The recording continues and is transcribed when you stop.";
}  // namespace live_texts

inline constexpr std::chrono::seconds LIVE_TOKEN_BUDGET{15};
inline constexpr uint32_t CONNECT_ATTEMPTS = 5;
inline constexpr size_t PREVIOUS_TEXT_CHARS = 50;

// The settings' "language" as stored; "en" when it is missing or not text.
std::string language(host::App& app);

// A token for one realtime connection from the maker API ("live-token", on
// `owner`'s configuration), or the sentence saying why there is none.
// Blocking, at most LIVE_TOKEN_BUDGET; `stop` answering true gives it up.
common::Result<std::string> live_token(host::App& app, const std::string& owner,
                                       const std::function<bool()>& stop = nullptr);

// The service's address for one connection: model, audio format, token,
// voice-activity commits after 1 s of silence, word timestamps, the language
// (none for an automatic one) and one "keyterms" pair per key term, in order.
std::string realtime_url(std::string_view base, std::string_view token, std::string_view language,
                         const std::vector<std::string>& keyterms);

// A committed text's place in the recording: from its first "word" entry's
// start to its last one's end (entries of other types give no time), shifted
// by the connection's `offset`; without such a time the connection's offset
// starts it and `counted` (the audio handed over so far, in seconds) ends it.
std::pair<double, double> committed_times(const nlohmann::ordered_json& words, double offset, double counted);

// The last `count` characters (Unicode scalars) of `text`.
std::string last_chars(std::string_view text, size_t count);

struct CloudCaptionsOptions {
  LiveMeeting meeting;
  // Scheme and host of the realtime service; ws:// only for a loopback address.
  std::string base_url;
  // Bounded connect (the handshake never holds a recording past its stop) and close.
  common::ws::Options socket{.connect_timeout = std::chrono::seconds(10), .close_timeout = std::chrono::seconds(2)};
  std::string language = "en";
  std::vector<std::string> keyterms;
  // A token per connection; none: the maker API's, for the meeting's owner.
  std::function<common::Result<std::string>()> token;
  std::chrono::milliseconds retry_wait{2000};        // between failed connects
  std::chrono::milliseconds longest_backoff{30000};  // between broken connections
  std::chrono::milliseconds final_wait{4000};        // for the last committed text
  // close_and_commit's whole wait: a token, a connection, the queued blocks and the final text.
  std::chrono::milliseconds finish_limit{45000};
};

class CloudCaptions : public std::enable_shared_from_this<CloudCaptions> {
 public:
  static std::shared_ptr<CloudCaptions> start(host::App& app, CloudCaptionsOptions options);
  ~CloudCaptions();
  CloudCaptions(const CloudCaptions&) = delete;
  CloudCaptions& operator=(const CloudCaptions&) = delete;

  // The next recorded block (16 kHz mono). Never waits.
  void push(std::span<const int16_t> block);
  // Whether the computer's audio is recorded, once the capture knows; before the first paragraph.
  void set_system_audio(bool recorded);
  // No more blocks come: the queued ones go out, then the final commit; waits
  // until its text is stored or the captions end, at most finish_limit.
  void close_and_commit();
  // A paragraph was stored.
  bool has_turns() const;
  // The program is ending: the connection is cut and nothing more is stored.
  void abandon();

  enum class Phase {
    Waiting,     // for the next block, no connection open
    Connecting,  // a token and a connection
    Streaming,   // a connection is open
    Backoff,     // between failed or broken connections
    Off,         // stopped for good; blocks are dropped
    Ended,
  };
  struct Stats {
    uint64_t samples = 0;      // the live timeline so far
    uint32_t connections = 0;  // opened
    Phase phase = Phase::Waiting;
  };
  Stats stats() const;

 private:
  struct Message {
    uint64_t connection = 0;
    common::ws::Item item;
  };
  enum class Next { Block, Closed, Message, Deadline, Abandoned };

  CloudCaptions(host::App& app, CloudCaptionsOptions options);
  void run();
  // One connection's streaming from its first block; answers whether the captions go on.
  bool stream(std::shared_ptr<common::ws::Connection> socket, uint64_t id, double offset);
  bool send(common::ws::Connection& socket, const std::vector<int16_t>& block,
            std::optional<std::string> previous_text, bool commit);
  // Waits until a block is queued or the channel closed; nothing when closed and empty.
  std::optional<std::vector<int16_t>> next_block();
  // Waits `span` on the App's clock; false (at once) when abandoned or the capture ended.
  bool wait(std::chrono::milliseconds span);
  void go_off(const std::string& text);
  void store_turn(const std::string& text, double start, double end);
  void read_from(std::shared_ptr<common::ws::Connection> socket, uint64_t id);
  LiveMeeting meeting() const;

  host::App& app_;
  const CloudCaptionsOptions options_;
  std::function<common::Result<std::string>()> token_;

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  std::deque<std::vector<int16_t>> queue_;
  bool closed_ = false;
  bool off_ = false;
  bool abandoned_ = false;
  bool ended_ = false;
  bool system_audio_ = false;
  std::deque<Message> messages_;
  std::shared_ptr<common::ws::Connection> socket_;  // the open connection, for abandon
  uint64_t connection_id_ = 0;
  uint64_t samples_ = 0;
  uint32_t connections_ = 0;
  Phase phase_ = Phase::Waiting;
  std::atomic<bool> has_turns_{false};
  std::string previous_text_;  // the sender's own
};

}  // namespace recorder
