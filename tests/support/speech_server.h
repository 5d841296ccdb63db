// A loopback realtime speech service for tests: a WebSocket server on
// 127.0.0.1 (ws://, or wss:// with a certificate from a TlsTestCa) that plays
// a script and records what each connection sent.
//
//   testkit::SpeechServer server;                                  // ws://127.0.0.1:<port>
//   testkit::SpeechScript script;
//   script.on_open = {testkit::SpeechStep::session_started()};
//   script.after_chunks = {{3, {testkit::SpeechStep::partial("hel")}}};
//   script.on_final_commit = {testkit::SpeechStep::committed("hello"), testkit::SpeechStep::close(1000, "done")};
//   server.set_script(script);                                     // for connections from now on
//   ... the code under test connects to server.base_url() ...
//   ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }, 5s));
//   auto seen = server.connections();                              // target, frames, PCM samples
//   server.queue_script(script);                                   // the next connection only
//
// A client whose address asks for "include_timestamps=true" gets each scripted
// "committed_transcript" as "committed_transcript_with_timestamps", with one
// "word" entry per word 0.3 s apart.
//
// A script may refuse the upgrade (`refuse_status`) or never answer it
// (`hang_handshake`, until the server goes), for clients that must bound or
// count their connects.
//
// Steps run in order on the connection's own thread: a step that waits holds
// up the next ones (and the reading of the client's frames) for that long.
// A connection that has no more steps keeps reading until the client closes
// or the script ends it. Every member is thread-safe; the destructor cuts
// open connections and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testkit {

class TlsTestCa;

// A point a script waits at until the test opens it: the service answers
// exactly when the test wants it to, with no delay to guess. A step waits at
// most 30 s (or until the server goes), so a test that fails first still ends.
//
//   auto gate = std::make_shared<testkit::SpeechGate>();
//   script.on_final_commit = {SpeechStep::hold(gate), SpeechStep::committed("late words")};
//   ... what must happen before the words come ...
//   gate->open();
class SpeechGate {
 public:
  void open();
  // Whether the gate opened within `deadline`, or `stop` said to give up first.
  bool wait_open(std::chrono::milliseconds deadline, const std::function<bool()>& stop);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct SpeechStep {
  enum class Kind { Send, Wait, Close, Drop, Hold };
  Kind kind = Kind::Send;
  std::string text;                   // Send: the frame, as is
  std::chrono::milliseconds wait{0};  // Wait
  std::optional<uint16_t> code;       // Close: nothing sends a close frame without a code
  std::string reason;
  std::shared_ptr<SpeechGate> gate;   // Hold

  static SpeechStep send(const nlohmann::json& message) { return {Kind::Send, message.dump()}; }
  static SpeechStep raw(std::string text) { return {Kind::Send, std::move(text)}; }
  static SpeechStep pause(std::chrono::milliseconds ms) { return {.kind = Kind::Wait, .wait = ms}; }
  // Waits until `gate` opens.
  static SpeechStep hold(std::shared_ptr<SpeechGate> gate) { return {.kind = Kind::Hold, .gate = std::move(gate)}; }
  static SpeechStep close(std::optional<uint16_t> code = std::nullopt, std::string reason = "") {
    return {.kind = Kind::Close, .code = code, .reason = std::move(reason)};
  }
  // Ends the TCP connection without a close frame.
  static SpeechStep drop() { return {.kind = Kind::Drop}; }

  static SpeechStep session_started(const std::string& id = "srv-1") {
    return send({{"message_type", "session_started"}, {"session_id", id}});
  }
  static SpeechStep partial(const std::string& text) {
    return send({{"message_type", "partial_transcript"}, {"text", text}});
  }
  static SpeechStep committed(const std::string& text) {
    return send({{"message_type", "committed_transcript"}, {"text", text}});
  }
  static SpeechStep committed_with_timestamps(const std::string& text) {
    return send({{"message_type", "committed_transcript_with_timestamps"},
                 {"text", text},
                 {"words", nlohmann::json::array({{{"text", text}, {"start", 0.0}, {"end", 0.5}}})}});
  }
  // A committed text with the service's word entries as given ({"type", "start", "end", ...}
  // each); `words` null leaves the member out.
  static SpeechStep committed_words(const std::string& text, const nlohmann::json& words) {
    nlohmann::json m = {{"message_type", "committed_transcript_with_timestamps"}, {"text", text}};
    if (!words.is_null()) m["words"] = words;
    return send(m);
  }
  // "error", "auth_error", "quota_exceeded" or "commit_throttled".
  static SpeechStep error(const std::string& kind, std::optional<std::string> message = std::nullopt) {
    nlohmann::json m = {{"message_type", kind}, {"code", 42}};
    if (message) m["error"] = *message;
    return send(m);
  }
};

struct SpeechScript {
  // The upgrade is answered with this status instead of accepted.
  std::optional<unsigned> refuse_status;
  // The upgrade request is read and never answered.
  bool hang_handshake = false;
  std::vector<SpeechStep> on_open;
  // After the client's n-th audio chunk (counting from 1), in increasing n.
  std::vector<std::pair<size_t, std::vector<SpeechStep>>> after_chunks;
  std::vector<SpeechStep> on_final_commit;
};

struct SpeechConnection {
  std::string target;                    // path and query as requested
  std::vector<nlohmann::json> frames;    // every text frame, parsed (a frame that is not JSON: its text)
  std::vector<std::string> raw_frames;   // the same frames as sent
  size_t audio_chunks = 0;               // frames with audio and "commit" false
  size_t pcm_samples = 0;                // decoded 16-bit samples of those frames
  std::vector<int16_t> pcm;              // and the samples themselves, in order
  bool final_commit = false;             // the empty frame with "commit" true arrived
  bool client_closed = false;            // the client sent a close frame
  bool ended = false;                    // the connection is over
};

class SpeechServer {
 public:
  SpeechServer();                           // ws://
  explicit SpeechServer(const TlsTestCa& ca);  // wss:// for 127.0.0.1 and localhost
  ~SpeechServer();
  SpeechServer(const SpeechServer&) = delete;
  SpeechServer& operator=(const SpeechServer&) = delete;

  std::string base_url() const;  // "ws://127.0.0.1:<port>" or "wss://…"
  void set_script(SpeechScript script);
  // The script of the next connection alone (queued ones go first, in order).
  void queue_script(SpeechScript script);
  std::vector<SpeechConnection> connections() const;
  // Hears each connection's record on that connection's thread: once its
  // upgrade is accepted, and once it is over ("ended").
  void set_listener(std::function<void(const SpeechConnection&)> listener);
  bool wait_until(const std::function<bool(const std::vector<SpeechConnection>&)>& done,
                  std::chrono::milliseconds deadline) const;

 struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
