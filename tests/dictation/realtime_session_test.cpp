/*
 * Runs live transcription sessions against a scripted local speech server and checks what they
 * report back. A typical test starts a session, pushes audio into the queue it returns, clears the
 * recorder's `recording` flag, closes the queue and waits for one completion. The session's
 * reports arrive through hooks that store them in a Recorder under its mutex, so tests poll with
 * time limits instead of reading results straight away. Gates in the server's script hold replies
 * back until the test has seen a given state, which fixes the order of events that would otherwise
 * race.
 */
#include "dictation/realtime_session.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <mutex>

#include "support/eventually.h"
#include "support/speech_server.h"
#include "support/tls_test_ca.h"

namespace dictation::elevenlabs {
namespace {

using namespace std::chrono_literals;
using testkit::SpeechStep;

// The hooks compare reported ids with this value, and the expected JSON texts below spell out the
// 7, so both have to change together.
constexpr uint64_t SESSION = 7;
// A distinctive text that can be searched for in developer lines, none of which may contain it.
// The expected request target below repeats it literally.
constexpr const char* TOKEN = "sekret-token-123";

// Everything a session reported, in order.
// Shared with the hooks: a session may still report while it cleans up
// after the test has seen what it waited for.
struct Recorder : std::enable_shared_from_this<Recorder> {
  // Guards the containers and the plain counters below. The two atomics are read by hooks without
  // it.
  std::mutex mu;
  // Payloads keep their key order, so a test can compare dump() output as exact text.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> dev;
  std::vector<std::string> segments;
  std::vector<std::string> marks;
  // A later value for the same name replaces the earlier one, so tests see the last report.
  std::map<std::string, std::string> fields;
  int completions = 0;
  int stream_ready = 0;
  int refills = 0;
  // Tests clear this before they close the queue, so a session reacting to the end of the audio
  // already reads that recording is over.
  std::atomic<bool> recording{true};
  std::atomic<bool> abandoned{false};

  // The Recorder must already be owned by a shared_ptr, otherwise shared_from_this() throws. Each
  // hook that touches the recorder captures `self` to keep it alive for as long as the hook
  // exists; `this` is captured only for short member access.
  SessionHooks hooks(common::Result<std::string> token = std::string(TOKEN)) {
    SessionHooks h;
    // Holds its own copy of the result, so a success and an error can both be handed out, and
    // again on a repeated call.
    h.get_token = [token] { return token; };
    h.refill_token_reserve = [this, self = shared_from_this()] { locked([&] { ++refills; }); };
    h.emit = [this, self = shared_from_this()](const std::string& e, const nlohmann::ordered_json& p) { locked([&] { events.emplace_back(e, p); }); };
    h.dev_log = [this, self = shared_from_this()](const std::string& line) { locked([&] { dev.push_back(line); }); };
    h.mark = [this, self = shared_from_this()](uint64_t id, std::string_view m) {
      EXPECT_EQ(id, SESSION);
      // Builds a std::string from the view, so the recorder doesn't depend on the caller's buffer
      // after the hook returns.
      locked([&] { marks.emplace_back(m); });
    };
    h.field = [this, self = shared_from_this()](uint64_t, std::string_view n, std::string_view v) { locked([&] { fields[std::string(n)] = v; }); };
    h.is_recording_active = [this, self = shared_from_this()] { return recording.load(); };
    h.stream_ready = [this, self = shared_from_this()](uint64_t) { locked([&] { ++stream_ready; }); };
    h.commit_segment = [this, self = shared_from_this()](uint64_t id, const std::string& text) {
      EXPECT_EQ(id, SESSION);
      locked([&] { segments.push_back(text); });
    };
    h.raise_completed = [this, self = shared_from_this()](uint64_t) { locked([&] { ++completions; }); };
    h.abandoned = [this, self = shared_from_this()](uint64_t) { return abandoned.load(); };
    return h;
  }
  // Runs f with `mu` held. The mutex is not recursive, so f must not call completed(),
  // dev_lines(), payloads() or has_dev().
  template <typename F>
  void locked(F f) {
    std::lock_guard<std::mutex> lock(mu);
    f();
  }
  int completed() {
    std::lock_guard<std::mutex> lock(mu);
    return completions;
  }
  // Returns a copy, so callers can walk the lines without the lock while the session keeps
  // logging.
  std::vector<std::string> dev_lines() {
    std::lock_guard<std::mutex> lock(mu);
    return dev;
  }
  // Copies the payloads of one event name in the order they were emitted. The result is empty if
  // there were none, which lets tests poll on its size.
  std::vector<nlohmann::ordered_json> payloads(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [e, p] : events) {
      if (e == name) out.push_back(p);
    }
    return out;
  }
  // Matches the whole line, not a prefix. It takes the lock through dev_lines(), so a test that
  // holds `mu` can't call it.
  bool has_dev(const std::string& line) {
    auto lines = dev_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Describes a 48 kHz stereo capture, so a session has to both mix down and resample before it
// sends 16 kHz audio. Tests vary the server address and the finalize timeout; the rest is shared,
// and the expected query and log lines below depend on it.
SessionStart start_for(const std::string& base, std::chrono::milliseconds finalize = 3000ms) {
  SessionStart s;
  s.session_id = SESSION;
  s.input_rate = 48000;
  s.channels = 2;
  s.settings.language = "en";
  // Two terms, so that the query shows how a list is written: one parameter for each term.
  s.settings.keyterms = {"Ann", "Lee"};
  s.settings.finalize_timeout = finalize;
  s.endpoint.base_url = base;
  // Both socket limits are shorter than the 5 s the tests wait, so a stuck connection can end by
  // itself within a wait.
  s.endpoint.socket.connect_timeout = 2000ms;
  s.endpoint.socket.close_timeout = 1000ms;
  return s;
}

// 10 ms of 48 kHz stereo.
AudioChunk chunk() { return AudioChunk(960, 1000); }

// One way for a session to end: what the server sends, when the test lets go, and the text, reason
// and log lines expected afterwards.
struct CompletionCase {
  const char* name;
  testkit::SpeechScript script;
  size_t chunks;
  size_t transcripts_before_release;  // let go once this many transcripts arrived
  // Compared in full and in order; an empty list means that no text may be committed.
  std::vector<std::string> segments;
  // Must equal the reported field exactly. The test also reads its beginning to decide whether to
  // use the short finalize timeout.
  std::string reason;
  std::vector<std::string> dev_lines;  // each must appear
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// Pushes the audio, waits for the required transcripts, releases, and then checks that one
// completion, one reset and the expected text came out. The same steps serve every row, so a new
// way of ending needs only a new row.
TEST_P(CompletionTest, OneCompletionWithItsReasonAndTheSessionsText) {
  const auto& c = GetParam();
  testkit::SpeechServer server;
  server.set_script(c.script);
  auto rec_owner = std::make_shared<Recorder>();
  Recorder& rec = *rec_owner;
  // A short finalize timeout only where the timeout is the point; elsewhere
  // it is far longer than the waits below, so a session that lingered until
  // the timeout instead of closing once its text was final fails them.
  const bool timeout_case = c.reason.starts_with("ASR finalize timeout");
  auto queue = start_realtime_session(start_for(server.base_url(), timeout_case ? 300ms : 60000ms), rec.hooks());
  for (size_t i = 0; i < c.chunks; ++i) queue->push(chunk());
  // With 0 the condition holds at once, so the release may come before the server's first reply.
  ASSERT_TRUE(testkit::eventually([&] { return rec.payloads("asr-transcript").size() >= c.transcripts_before_release; }, 5s));
  rec.recording = false;
  queue->close();
  ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));
  // The wait above stops at the first completion. Waiting for the connection to end gives a second
  // one, raised while the socket closes, the chance to show up in the count below.
  ASSERT_TRUE(server.wait_until([](const auto& conns) { return conns.size() == 1 && conns[0].ended; }, 5s));
  EXPECT_EQ(rec.completed(), 1);
  {
    // The lock ends with this block because payloads() and has_dev() below take the same mutex.
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_EQ(rec.segments, c.segments);
    // operator[] yields an empty text for a field that was never reported, so a missing reason
    // fails the comparison.
    EXPECT_EQ(rec.fields["asr_complete_reason"], c.reason);
    EXPECT_EQ(std::count(rec.marks.begin(), rec.marks.end(), "asr_complete"), 1);
  }
  EXPECT_EQ(rec.payloads("stream-reset").size(), 1u);
  for (const auto& line : c.dev_lines) EXPECT_TRUE(rec.has_dev(line)) << line;
  for (const auto& line : rec.dev_lines()) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
}

// Builds a script that announces the session on connecting. Each pair gives a chunk count and the
// steps to run once that many have arrived; empty final steps leave the final commit unanswered.
testkit::SpeechScript script(std::vector<std::pair<size_t, std::vector<SpeechStep>>> after,
                             std::vector<SpeechStep> on_final) {
  return {.on_open = {SpeechStep::session_started()}, .after_chunks = std::move(after), .on_final_commit = std::move(on_final)};
}

// Each row's name becomes part of the test name, so it may hold only letters, digits and
// underscores. In the duplicate row, "Same  text" is committed first and the partial "same" leaves
// words open at release. The later "same text" differs only in case and spacing, so it confirms
// the first commit: the log counts its 9 characters and the segment keeps the first spelling. In
// the timeout row nothing is committed, so the 14 characters of "half a thought" become the
// segment.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CompletionTest,
    ::testing::Values(
        CompletionCase{"commit_after_release",
                       script({{1, {SpeechStep::partial("hel")}}},
                              // Later than the sender's own check after the final commit.
                              {SpeechStep::pause(100ms), SpeechStep::committed("hello world")}),
                       3, 0, {"hello world"}, "final commit received after release",
                       {"[ElevenLabs] Committed: 11 chars"}},
        CompletionCase{"everything_committed_before_release",
                       script({{2, {SpeechStep::committed("all done")}}}, {}),
                       2, 1, {"all done"}, "all committed text was ready at release", {}},
        CompletionCase{"duplicate_commit_confirms",
                       script({{1, {SpeechStep::committed("Same  text")}}, {2, {SpeechStep::partial("same")}}},
                              {SpeechStep::committed_with_timestamps("same text")}),
                       2, 2, {"Same  text"}, "duplicate commit confirmed final text",
                       {"[ElevenLabs] Skipping duplicate commit: 9 chars"}},
        CompletionCase{"finalize_timeout_claims_the_partial",
                       script({{1, {SpeechStep::partial("half a thought")}}}, {}),
                       2, 1, {"half a thought"}, "ASR finalize timeout reached; using best available transcript",
                       {"[ElevenLabs] Fallback committed latest partial after ASR finalize timeout: 14 chars"}},
        CompletionCase{"close_with_code_claims_the_partial",
                       script({{1, {SpeechStep::partial("cut off"), SpeechStep::close(4000, "bye")}}}, {}),
                       1, 1, {"cut off"}, "socket closed",
                       {"[ElevenLabs] Connection closed. code=4000 reason=bye",
                        "[ElevenLabs] Fallback committed latest partial after close/error: 7 chars"}},
        CompletionCase{"close_without_code",
                       script({{1, {SpeechStep::close()}}}, {}), 1, 0, {}, "socket closed",
                       {"[ElevenLabs] Connection closed."}},
        CompletionCase{"abrupt_end",
                       script({{1, {SpeechStep::partial("abrupt"), SpeechStep::drop()}}}, {}), 1, 1, {"abrupt"},
                       "connection ended", {"[ElevenLabs] Connection ended without close frame."}},
        CompletionCase{"errors_and_garbage_do_not_end_the_session",
                       script({{1,
                                {SpeechStep::raw("not json"), SpeechStep::error("quota_exceeded"),
                                 SpeechStep::error("auth_error", std::string("denied")),
                                 SpeechStep::send({{"message_type", "mystery"}}), SpeechStep::committed("still here")}}},
                              {}),
                       1, 1, {"still here"}, "all committed text was ready at release",
                       {"[ElevenLabs] ✗ message_type=quota_exceeded error=Unknown ElevenLabs error extra={\"code\":42}",
                        "[ElevenLabs] ✗ message_type=auth_error error=denied extra={\"code\":42}"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealtimeSession, QueryFramesAndEventsAsTheServiceExpects) {
  testkit::SpeechServer server;
  // The last words come once the sender said it asked for them.
  auto last = std::make_shared<testkit::SpeechGate>();
  // The partial after the third chunk follows a commit, so words are still open at release and the
  // session has to wait for the reply to its final commit.
  server.set_script(script({{1, {SpeechStep::partial("hel")}},
                            {2, {SpeechStep::committed("hello")}},
                            {3, {SpeechStep::partial("the")}}},
                           {SpeechStep::hold(last), SpeechStep::committed("there")}));
  auto rec_owner = std::make_shared<Recorder>();
  Recorder& rec = *rec_owner;
  // The gate has to open within these 1500 ms. After that the session would settle for the open
  // partial "the" instead of the committed "there".
  auto queue = start_realtime_session(start_for(server.base_url(), 1500ms), rec.hooks());
  for (int i = 0; i < 5; ++i) queue->push(chunk());
  // All five chunks have to reach the server before the release, so that the frame and sample
  // counts below are exact.
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].audio_chunks == 5; }, 5s));
  ASSERT_TRUE(testkit::eventually([&] { return rec.payloads("asr-transcript").size() == 3; }, 5s));
  rec.recording = false;
  queue->close();
  // Without this wait the reply could be logged before the request line, and the order checked at
  // the end would not hold.
  ASSERT_TRUE(testkit::eventually(
      [&] {
        const auto lines = rec.dev_lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("[ElevenLabs] Final commit requested"); });
      },
      5s));
  last->open();
  ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c[0].ended; }, 5s));

  const auto conn = server.connections().at(0);
  // Compared as one text, so the order of the parameters counts as well as their values.
  EXPECT_EQ(conn.target,
            "/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000&token=sekret-token-123"
            "&commit_strategy=manual&no_verbatim=false&language_code=en&keyterms=Ann&keyterms=Lee");
  // Five audio frames and the final commit. The check has to stop the test on failure because the
  // lines below index into the frames.
  ASSERT_EQ(conn.raw_frames.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    // Only the two ends of an audio frame are compared, since the encoded samples lie between
    // them. The commit frame carries no audio and is compared whole.
    EXPECT_TRUE(conn.raw_frames[i].starts_with(R"({"message_type":"input_audio_chunk","audio_base_64":")"));
    EXPECT_TRUE(conn.raw_frames[i].ends_with(R"(","commit":false,"sample_rate":16000})"));
  }
  EXPECT_EQ(conn.raw_frames[5],
            R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,"sample_rate":16000})");
  // A chunk of 960 stereo samples is 480 frames, or 10 ms at 48 kHz. At 16 kHz mono that is 160
  // samples, so five chunks give 800.
  EXPECT_EQ(conn.pcm_samples, 5u * 160u);
  EXPECT_TRUE(conn.client_closed);

  EXPECT_EQ(rec.payloads("stream-ready"), (std::vector<nlohmann::ordered_json>{{{"session_id", SESSION}}}));
  const auto transcripts = rec.payloads("asr-transcript");
  ASSERT_EQ(transcripts.size(), 4u);
  // A partial and the commit that settles it share an utterance id, and the next partial gets the
  // following one: "hel" and "hello" are 0, "the" and "there" are 1.
  EXPECT_EQ(transcripts[0].dump(), R"({"session_id":7,"utterance_id":0,"text":"hel","is_final":false})");
  EXPECT_EQ(transcripts[1].dump(), R"({"session_id":7,"utterance_id":0,"text":"hello","is_final":true})");
  EXPECT_EQ(transcripts[2].dump(), R"({"session_id":7,"utterance_id":1,"text":"the","is_final":false})");
  EXPECT_EQ(transcripts[3].dump(), R"({"session_id":7,"utterance_id":1,"text":"there","is_final":true})");
  EXPECT_EQ(rec.stream_ready, 1);
  EXPECT_EQ(rec.refills, 1);

  // The developer lines in the order they happened.
  const auto dev = rec.dev_lines();
  // Entries are matched as beginnings of lines. The request line stops after "50ms audio, " (5
  // chunks of 10 ms), so whatever follows it is left unchecked.
  const std::vector<std::string> expected_order = {
      "[ElevenLabs] Realtime token minted.",
      "[ElevenLabs] variant=elevenLabs model=scribe_v3_live commit_strategy=manual no_verbatim=false "
      "input_rate=48000Hz send_rate=16000Hz channels=2 lang=en keyterms=2",
      "[ElevenLabs] ✓ Connected to realtime WebSocket.",
      "[ElevenLabs] Session started: srv-1",
      "[ElevenLabs] Committed: 5 chars",
      "[ElevenLabs] Final commit requested after sending 5 chunks (50ms audio, ",
      "[ElevenLabs] Committed: 5 chars",
      "[ElevenLabs] Marking session paste-ready (final commit received after release); socket cleanup may continue "
      "in background."};
  // Moves only forward, skipping lines that are not listed. It stays on a matched line, so equal
  // entries need a different one between them, as the two commits have.
  size_t at = 0;
  for (const auto& want : expected_order) {
    while (at < dev.size() && !dev[at].starts_with(want)) ++at;
    ASSERT_LT(at, dev.size()) << "missing or out of order: " << want;
  }
}

TEST(RealtimeSession, LateWordsNeverReachTheSessionsText) {
  testkit::SpeechServer server;
  // The commit arrives first; once the session was declared final at its
  // release, a partial and a late commit (which the close the session starts
  // then may already have cut off), then the socket closes.
  auto late = std::make_shared<testkit::SpeechGate>();
  // All text is committed when the release comes, so the session can complete without the reply
  // that is held back here.
  server.set_script(script({{1, {SpeechStep::committed("kept")}}},
                           {SpeechStep::hold(late), SpeechStep::partial("late partial"),
                            SpeechStep::committed("late words"), SpeechStep::close(1000, "")}));
  auto rec_owner = std::make_shared<Recorder>();
  Recorder& rec = *rec_owner;
  auto queue = start_realtime_session(start_for(server.base_url(), 2000ms), rec.hooks());
  queue->push(chunk());
  ASSERT_TRUE(testkit::eventually([&] { return rec.payloads("asr-transcript").size() == 1; }, 5s));
  rec.recording = false;
  queue->close();
  ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));
  // Opened only after the completion, so what follows is late by construction and not by timing.
  late->open();
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }, 5s));
  // The session's own closing line shows that it has finished reading the socket, so the checks
  // below don't run ahead of late messages.
  ASSERT_TRUE(testkit::eventually([&] { return rec.has_dev("[ElevenLabs] Connection closed. code=1000 reason="); }, 5s));
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.segments, std::vector<std::string>{"kept"});
  EXPECT_EQ(rec.completions, 1);
  EXPECT_EQ(rec.fields["asr_complete_reason"], "all committed text was ready at release");
  size_t transcripts = 0;
  // The comparison adds 1 for a transcript and 0 for other events.
  for (const auto& [e, p] : rec.events) transcripts += e == "asr-transcript";
  EXPECT_EQ(transcripts, 1u);
}

// The computer woke while the session recorded: the closed queue is not the
// end of a dictation, so no final commit goes out, nothing the service sends
// later is taken, and the session closes without a completion of its own.
TEST(RealtimeSession, AnAbandonedSessionSendsAndTakesNothingMore) {
  testkit::SpeechServer server;
  // The late words go out once the session was abandoned.
  auto late = std::make_shared<testkit::SpeechGate>();
  // The reply to a final commit is there as a trap: "final words" could only arrive if the session
  // wrongly asked for them.
  server.set_script(script({{1, {SpeechStep::partial("half")}}, {2, {SpeechStep::hold(late), SpeechStep::committed("late words")}}},
                           {SpeechStep::committed("final words")}));
  auto rec_owner = std::make_shared<Recorder>();
  Recorder& rec = *rec_owner;
  // Far longer than the waits below, so the session can't pass by running into its finalize
  // timeout.
  auto queue = start_realtime_session(start_for(server.base_url(), 60000ms), rec.hooks());
  queue->push(chunk());
  queue->push(chunk());
  // Both chunks must have arrived so that the server has reached the held step. This also ensures
  // that the later wait can index c[0].
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].audio_chunks == 2; }, 5s));
  // Set before the queue closes; otherwise the session could take the closed queue for a normal
  // release and send its final commit.
  rec.abandoned = true;
  rec.recording = false;
  queue->close();
  late->open();
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c[0].ended; }, 5s));
  EXPECT_FALSE(server.connections()[0].final_commit);
  ASSERT_TRUE(testkit::eventually([&] { return rec.has_dev("[ElevenLabs] Session abandoned; no final commit sent."); }, 5s));
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_TRUE(rec.segments.empty());
  EXPECT_EQ(rec.completions, 0);
  // The partial "half" may have been reported, so only final transcripts are ruled out. The event
  // name is tested first because reading a key from a const object requires that the key exists.
  for (const auto& [e, p] : rec.events) EXPECT_FALSE(e == "asr-transcript" && p["is_final"] == true) << p.dump();
}

TEST(RealtimeSession, SessionStartedAfterReleaseIsNotReady) {
  testkit::SpeechServer server;
  // The final commit is answered by the service's close: the session ends
  // without waiting out its finalize timeout.
  server.set_script({.on_open = {SpeechStep::session_started()},
                     .on_final_commit = {SpeechStep::close(1000, "")}});
  auto rec_owner = std::make_shared<Recorder>();
  Recorder& rec = *rec_owner;
  // Cleared before the session starts, so the server's greeting is certain to arrive after the
  // release.
  rec.recording = false;
  auto queue = start_realtime_session(start_for(server.base_url(), 60000ms), rec.hooks());
  queue->close();
  ASSERT_TRUE(testkit::eventually([&] { return rec.has_dev("[ElevenLabs] Session started after release; processing queued audio."); }, 5s));
  // Checked after the log line above, when the session has already handled the greeting and a
  // ready event would be on its way out or recorded.
  EXPECT_TRUE(rec.payloads("stream-ready").empty());
  ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));
}

// The application exits while one session waits for its final words: it
// ends at once instead of after its finalize timeout. One started after the
// exit ends at once too, without a token or a connection.
TEST(RealtimeSession, TheExitStopsRunningSessionsAndOnesStartedAfterIt) {
  testkit::SpeechServer server;
  // Stays shut until both sessions have completed, so no reply from the server can be what ends
  // the first one.
  auto never = std::make_shared<testkit::SpeechGate>();
  server.set_script(script({{1, {SpeechStep::partial("waiting")}}}, {SpeechStep::hold(never)}));
  RunningSessions running;
  auto rec_owner = std::make_shared<Recorder>();
  Recorder& rec = *rec_owner;
  auto queue = start_realtime_session(start_for(server.base_url(), 60000ms), rec.hooks(), &running);
  queue->push(chunk());
  ASSERT_TRUE(testkit::eventually([&] { return !rec.payloads("asr-transcript").empty(); }, 5s));
  rec.recording = false;
  queue->close();
  // Makes sure the stop hits a session that has asked for its final words and is waiting for them.
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c.size() == 1 && c[0].final_commit; }, 5s));
  // With a timeout of 60 s and no reply, the session is still open here, so the completion below
  // comes from stop_all().
  EXPECT_EQ(rec.completed(), 0);

  running.stop_all();
  ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));

  auto late_owner = std::make_shared<Recorder>();
  Recorder& late = *late_owner;
  auto late_hooks = late.hooks();
  // Shared with the hook, because the session may hold on to the hook after this scope has ended.
  auto mints = std::make_shared<std::atomic<int>>(0);
  // Captures a copy of the original hook before the assignment replaces it; calling
  // late_hooks.get_token inside would call the wrapper itself.
  late_hooks.get_token = [mints, mint = late_hooks.get_token] {
    ++*mints;
    return mint();
  };
  auto late_queue = start_realtime_session(start_for(server.base_url(), 60000ms), late_hooks, &running);
  late_queue->push(chunk());
  ASSERT_TRUE(testkit::eventually([&] { return late.completed() == 1; }, 5s));
  never->open();
  EXPECT_EQ(mints->load(), 0);
  // Still the first session's connection alone.
  EXPECT_EQ(server.connections().size(), 1u);
}

// One way for a start to fail, with the reported error kind and the beginning of the last
// developer line. Only the beginning is compared because a connection error may end in system
// text.
struct StartFailure {
  const char* name;
  std::function<std::string()> base;  // the address to use
  common::Result<std::string> token;
  std::string kind;
  std::string message_start;
};

TEST(RealtimeSession, StartFailuresEndTheSessionAtOnceWithoutTheToken) {
  // A listener that takes connections and never answers: the attempt must end by itself.
  boost::asio::io_context ioc;
  // Port 0 lets the system pick a free port. The listening socket lets the TCP connection succeed,
  // but nothing answers the WebSocket handshake.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string silent_url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  std::string refused_url;
  {
    // Binds only to learn a free port; the acceptor closes at the end of the block, so a
    // connection to that port is refused.
    boost::asio::ip::tcp::acceptor closed(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    refused_url = "ws://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  }
  const std::vector<StartFailure> table = {
      {"token", [] { return std::string("ws://127.0.0.1:1"); }, common::Error("signed_out", "signed_out"),
       "token_mint_failed", "[ElevenLabs] ✗ Could not mint realtime token: signed_out"},
      {"empty_token", [] { return std::string("ws://127.0.0.1:1"); }, std::string(""), "empty_token",
       "[ElevenLabs] ✗ Empty realtime token returned by Supabase."},
      {"refused", [&] { return refused_url; }, std::string(TOKEN), "ws_connect_failed",
       "[ElevenLabs] ✗ Connection failed: "},
      {"silent_peer", [&] { return silent_url; }, std::string(TOKEN), "ws_connect_failed",
       "[ElevenLabs] ✗ Connection failed: The connection attempt took longer than allowed."},
      {"plain_to_remote", [] { return std::string("ws://192.0.2.1"); }, std::string(TOKEN), "ws_connect_failed",
       "[ElevenLabs] ✗ Connection failed: Plain ws:// is only allowed to a loopback address."}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    auto rec_owner = std::make_shared<Recorder>();
    Recorder& rec = *rec_owner;
    auto start = start_for(row.base());
    // Only the silent peer waits this out.
    start.endpoint.socket.connect_timeout = 100ms;
    const auto began = std::chrono::steady_clock::now();
    auto queue = start_realtime_session(start, rec.hooks(row.token));
    ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));
    // Well below the default finalize timeout of 3 s, which shows that a failed start doesn't wait
    // for final words.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_EQ(rec.payloads("stream-reset"), (std::vector<nlohmann::ordered_json>{{{"session_id", SESSION}}}));
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_EQ(rec.fields["outcome"], "error");
    EXPECT_EQ(rec.fields["error_kind"], row.kind);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(rec.dev.empty());
    EXPECT_TRUE(rec.dev.back().starts_with(row.message_start)) << rec.dev.back();
    for (const auto& line : rec.dev) EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
    EXPECT_FALSE(queue->push(chunk()));  // audio after the end is dropped
  }
}

TEST(RealtimeSession, SecureConnectionTrustsOnlyItsAuthority) {
  testkit::TlsTestCa ca;
  testkit::SpeechServer server(ca);
  server.set_script(script({{1, {SpeechStep::committed("over tls")}}}, {}));
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    auto rec_owner = std::make_shared<Recorder>();
    Recorder& rec = *rec_owner;
    auto start = start_for(server.base_url());
    // A second authority that did not sign the server's certificate, so trusting it must make the
    // handshake fail.
    testkit::TlsTestCa other;
    start.endpoint.socket.ca_file = (trusted ? ca : other).ca_file().string();
    auto queue = start_realtime_session(start, rec.hooks());
    queue->push(chunk());
    // The untrusted round never gets a transcript; it completes through the failed connection.
    if (trusted) {
      ASSERT_TRUE(testkit::eventually([&] { return !rec.payloads("asr-transcript").empty(); }, 5s));
    }
    rec.recording = false;
    queue->close();
    ASSERT_TRUE(testkit::eventually([&] { return rec.completed() == 1; }, 5s));
    std::lock_guard<std::mutex> lock(rec.mu);
    if (trusted) {
      EXPECT_EQ(rec.segments, std::vector<std::string>{"over tls"});
    } else {
      EXPECT_EQ(rec.fields["error_kind"], "ws_connect_failed");
    }
  }
}

TEST(RealtimeSession, RacingCompletionsCompleteOnce) {
  // The final commit's reply, the finalize timeout (0 ms) and the socket's
  // close all race; exactly one completion wins every time.
  testkit::SpeechServer server;
  server.set_script(script({{1, {SpeechStep::partial("p")}}}, {SpeechStep::committed("p."), SpeechStep::close(1000, "")}));
  // Repeated because one run shows only one interleaving. Each round has its own recorder, so
  // counts don't carry over.
  for (int round = 0; round < 40; ++round) {
    auto rec_owner = std::make_shared<Recorder>();
    Recorder& rec = *rec_owner;
    auto queue = start_realtime_session(start_for(server.base_url(), 0ms), rec.hooks());
    queue->push(chunk());
    // The partial has to be in before the release so that the timeout has text to fall back on.
    ASSERT_TRUE(testkit::eventually([&] { return !rec.payloads("asr-transcript").empty(); }, 5s));
    rec.recording = false;
    queue->close();
    // Accepts more than one, so that a double completion is reported by the exact check below and
    // not as a timed-out wait.
    ASSERT_TRUE(testkit::eventually([&] { return rec.completed() >= 1; }, 5s));
    // Which line appears depends on whether the close frame was read before the connection ended.
    // Either one means the socket side of the race is over.
    ASSERT_TRUE(testkit::eventually([&] { return rec.has_dev("[ElevenLabs] Connection closed. code=1000 reason=") ||
                                                 rec.has_dev("[ElevenLabs] Connection ended without close frame."); }, 5s));
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_EQ(rec.completions, 1);
    // The text itself is left open: "p" if the timeout wins, "p." if the reply does.
    EXPECT_EQ(rec.segments.size(), 1u);
  }
}

}  // namespace
}  // namespace dictation::elevenlabs
