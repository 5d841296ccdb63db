// A cloud recording's live captions: the recording is made through the main
// window's page with the program's own capture on the simulated desktop; the
// maker API (live tokens) and the realtime speech service are the test kit's
// loopback stand-ins, both over TLS with the test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "recorder/capture_app.h"
#include "recorder/cloud_captions.h"
#include "support/captured_stderr.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/speech_server.h"
#include "support/tls_test_ca.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::SpeechConnection;
using testkit::SpeechScript;
using testkit::SpeechStep;
using Phase = recorder::CloudCaptions::Phase;

const std::string QUERY_HEAD =
    "/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000&token=";
const std::string QUERY_TAIL = "&commit_strategy=vad&vad_silence_threshold_secs=1.0&include_timestamps=true";

TEST(CloudCaptionRulesTest, TheRealtimeQueryKeepsItsOrderAndNamesTheLanguageOnlyWhenItIsNotAutomatic) {
  struct Row {
    const char* language;
    std::vector<std::string> terms;
    std::string tail;
  };
  const Row rows[] = {
      {"en", {}, "&language_code=en"},
      {"  de ", {}, "&language_code=de"},
      {"", {}, ""},
      {"auto", {}, ""},
      {" System ", {}, ""},
      {"AUTO", {"Ines", "Grüße & Co", "Q3"}, "&keyterms=Ines&keyterms=Gr%C3%BC%C3%9Fe+%26+Co&keyterms=Q3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    EXPECT_EQ(recorder::realtime_url("wss://speech.example/", "t/1+", row.language, row.terms),
              "wss://speech.example" + QUERY_HEAD + "t%2F1%2B" + QUERY_TAIL + row.tail);
  }
  // The carried-over context is counted in characters, not bytes.
  EXPECT_EQ(recorder::last_chars("Grüße", 3), "üße");
  EXPECT_EQ(recorder::last_chars("ok", 50), "ok");
}

TEST(CloudCaptionRulesTest, ACommittedTextIsPlacedByItsWordsOrElseByTheConnectionAndTheAudioSent) {
  using nlohmann::ordered_json;
  const auto word = [](ordered_json start, ordered_json end, const char* type = "word") {
    return ordered_json{{"type", type}, {"start", start}, {"end", end}};
  };
  struct Row {
    const char* name;
    ordered_json words;
    double start, end;
  };
  // The connection began 12 s into the recording; 15.5 s of audio has been handed over.
  const Row rows[] = {
      {"words", ordered_json::array({word(0.5, 0.9), word(1, 2)}), 12.5, 14.0},
      {"no words member", nullptr, 12.0, 15.5},
      {"words not a list", "1 2", 12.0, 15.5},
      {"no entry of type word", ordered_json::array({word(0.5, 1.0, "spacing")}), 12.0, 15.5},
      {"other types around the words", ordered_json::array({word(0.1, 0.2, "audio_event"), word(0.5, 0.9),
                                                             word(1.0, 1.5), word(1.6, 3.0, "spacing")}),
       12.5, 13.5},
      {"first word without a start", ordered_json::array({{{"type", "word"}, {"end", 0.4}}, word(1, 2)}), 12.0, 14.0},
      {"last word's end not a number", ordered_json::array({word(0.5, 0.9), word(1, "2")}), 12.5, 15.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto [start, end] = recorder::committed_times(row.words, 12.0, 15.5);
    EXPECT_DOUBLE_EQ(start, row.start);
    EXPECT_DOUBLE_EQ(end, row.end);
  }
}

// A cloud recording's app: the capture app signed in at the loopback maker
// API, its captions streaming to the loopback speech service with the test's
// connect time and retry wait.
class CloudApp : public testkit::CaptureApp {
 public:
  explicit CloudApp(std::chrono::milliseconds connect_timeout = 10s, std::chrono::milliseconds retry_wait = 50ms)
      : CaptureApp(testkit::CaptureOptions{.cloud = true}) {
    live_captions(connect_timeout, retry_wait);
    page_client().listen("meeting-live-partial");
    // The turns after every change while the meeting records (the live ones; the finishing
    // may replace them with the cloud's).
    app().listen("meeting-updated", [this](const json& payload) {
      const std::string id = payload.value("id", "");
      auto now = meetings::read(folder(id));
      if (!now || now->status != "recording") return;
      std::lock_guard lock(mu_);
      live_turns_[id] = std::max(live_turns_[id], now->turns.size());
      if (now->turns.size() >= live_turns_[id]) latest_[id] = now->turns;
    });
  }
  // The recording ends while the stand-ins still answer.
  ~CloudApp() override {
    recorder::stop(app());
    EXPECT_TRUE(testkit::eventually([&] { return !recorder::is_active(app()); }, 30s));
  }

  // The connect time and retry wait of the recordings started from now on.
  void live_captions(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds retry_wait = 50ms) {
    app().state<recorder::RecorderState>()->set_live_captions(
        {.base_url = speech().base_url(),
         // The websocket's handshake is bounded by its close time as well: roomy on a busy machine.
         .socket = {.connect_timeout = connect_timeout, .close_timeout = 5s, .ca_file = ca_->ca_file().string()},
         .retry_wait = retry_wait});
  }

  std::string start_cloud() {
    const json started = ok("meeting_record_start", {{"systemAudio", true}, {"mode", "cloud"}});
    return started.value("meetingId", "");
  }
  // Stops and waits (bounded) until the recording let its slot go.
  bool stop_and_finish() {
    EXPECT_EQ(ok("meeting_record_stop"), nullptr);
    return testkit::eventually([&] { return !recorder::is_active(app()); }, 30s);
  }
  // Ticks the recording until `done` holds, at most `ticks` ticks.
  bool tick_until(const std::function<bool()>& done, int ticks = 100) {
    for (int k = 0; k < ticks; ++k) {
      if (done()) return true;
      tick();
      if (testkit::eventually(done, 50ms)) return true;
    }
    return done();
  }
  std::optional<std::string> status_message(const std::string& id) {
    auto r = record(id);
    return r ? r->status_message : std::nullopt;
  }
  std::vector<SpeechConnection> connections() { return speech().connections(); }
  // The longest list of turns the meeting had while it recorded.
  std::vector<meetings::Turn> most_turns(const std::string& id) {
    std::lock_guard lock(mu_);
    return latest_[id];
  }
  recorder::CloudCaptions::Stats captions() {
    auto cloud = app().state<recorder::RecorderState>()->with_slot(
        [](auto& slot) { return slot ? slot->cloud : nullptr; });
    return cloud ? cloud->stats() : recorder::CloudCaptions::Stats{};
  }

  std::mutex mu_;
  std::map<std::string, size_t> live_turns_;
  std::map<std::string, std::vector<meetings::Turn>> latest_;
};

// The audio frames of a connection ("commit" false), and whether one carries previous_text.
std::vector<json> audio_frames(const SpeechConnection& c) {
  std::vector<json> out;
  for (const auto& f : c.frames) {
    if (f.is_object() && f.value("message_type", "") == "input_audio_chunk" && !f.value("commit", true)) out.push_back(f);
  }
  return out;
}

TEST(CloudCaptionsTest, BlocksStreamWithTheirQueryAndCaptionsAndCommittedTextsReachTheMeetingAcrossAReconnection) {
  CloudApp app;
  // The first connection: a caption after the second block, a committed text
  // after the third, then the service drops the connection after the fifth.
  const std::string first_text = "Shall we start with the budget for the next quarter, Ines?";
  SpeechScript first;
  first.on_open = {SpeechStep::session_started()};
  first.after_chunks = {
      {2, {SpeechStep::partial("shall we")}},
      {3, {SpeechStep::committed_words(first_text, json::array({{{"type", "spacing"}, {"start", 0.0}, {"end", 0.05}},
                                                                  {{"type", "word"}, {"start", 0.1}, {"end", 0.2}},
                                                                  {{"type", "word"}, {"start", 0.2}, {"end", 0.25}},
                                                                  {{"type", "audio_event"}, {"start", 0.25}, {"end", 0.3}}}))}},
      {5, {SpeechStep::drop()}}};
  app.speech().queue_script(first);
  // The second: a committed text after its first block; the final commit's text has no words.
  SpeechScript second;
  second.on_open = {SpeechStep::session_started()};
  second.after_chunks = {{1, {SpeechStep::committed_words("Yes.", json::array({{{"type", "word"}, {"start", 0.2}, {"end", 0.4}}}))}}};
  second.on_final_commit = {SpeechStep::committed_words("Bye now.", nullptr)};
  app.speech().set_script(second);

  const std::string id = app.start_cloud();
  ASSERT_FALSE(id.empty());
  for (int k = 0; k < 5; ++k) app.tick();
  ASSERT_TRUE(app.speech().wait_until([](const auto& c) { return c.size() == 1 && c[0].ended; }, 10s));
  ASSERT_TRUE(testkit::eventually([&] { return app.captions().phase == Phase::Waiting; }, 10s))
      << "the loss went unnoticed";
  auto caption = app.next("meeting-live-partial");
  ASSERT_TRUE(caption);
  EXPECT_EQ(*caption, (json{{"meetingId", id}, {"text", "shall we"}}));
  EXPECT_EQ(app.next("meeting-live-partial"), (json{{"meetingId", id}, {"text", ""}})) << "a stored text clears the caption";

  // The next block opens a new connection with a new token; three more blocks go out on it.
  for (int k = 0; k < 3; ++k) app.tick();
  ASSERT_TRUE(app.speech().wait_until([](const auto& c) { return c.size() == 2 && c[1].audio_chunks == 3; }, 10s));
  ASSERT_TRUE(testkit::eventually([&] { return app.record(id)->turns.size() == 2; }, 10s));
  ASSERT_TRUE(app.stop_and_finish());

  const auto seen = app.connections();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(app.cloud_api().transcription().live_tokens(), (std::vector<std::string>{"live-1", "live-2"}));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].target, QUERY_HEAD + "live-" + std::to_string(i + 1) + QUERY_TAIL + "&language_code=en");
    const auto frames = audio_frames(seen[i]);
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<std::string> keys;
      for (const auto& [key, _] : frames[f].items()) keys.push_back(key);
      std::sort(keys.begin(), keys.end());
      std::vector<std::string> expected = {"audio_base_64", "commit", "message_type", "sample_rate"};
      // Only a reconnection's first block carries the context, and only after a committed text.
      if (i == 1 && f == 0) expected.push_back("previous_text");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(keys, expected) << frames[f].dump().substr(0, 200);
      EXPECT_EQ(frames[f]["audio_base_64"].get<std::string>().size(), 4268u);
      EXPECT_EQ(frames[f]["sample_rate"], 16000);
    }
  }
  EXPECT_EQ(seen[0].audio_chunks, 5u);
  EXPECT_EQ(audio_frames(seen[1])[0]["previous_text"], recorder::last_chars(first_text, 50));
  EXPECT_EQ(recorder::last_chars(first_text, 50).size(), 50u);
  // The stop: one empty frame with "commit" true.
  EXPECT_TRUE(seen[1].final_commit);
  EXPECT_EQ(seen[1].frames.back(),
            (json{{"message_type", "input_audio_chunk"}, {"audio_base_64", ""}, {"commit", true}, {"sample_rate", 16000}}));
  // The tone went out as it was recorded: loud, not silence.
  double sum = 0;
  for (int16_t s : seen[0].pcm) sum += double(s) * s;
  EXPECT_GT(std::sqrt(sum / seen[0].pcm.size()) / 32768, 0.1);

  // Times: the first connection starts at 0 (words that are not "word" give no time); the
  // second at 0.5 s, the five blocks before it; the final text without words ends at the
  // eight blocks sent. The microphone outweighs the computer's quiet constant: "s1" each.
  const auto turns = app.most_turns(id);
  ASSERT_EQ(turns.size(), 3u);
  const struct {
    std::string text;
    double start, end;
  } want[] = {{first_text, 0.1, 0.25}, {"Yes.", 0.7, 0.9}, {"Bye now.", 0.5, 0.8}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(turns[i].text, want[i].text);
    EXPECT_NEAR(turns[i].start, want[i].start, 1e-9);
    EXPECT_NEAR(turns[i].end, want[i].end, 1e-9);
    EXPECT_EQ(turns[i].speaker_id, "s1");
  }
  EXPECT_NE(app.record(id)->status, "recording");
}

TEST(CloudCaptionsTest, WhenTheLiveServiceCannotBeHadTheMeetingSaysWhyOnceAndTheRecordingGoesOn) {
  const std::string continues(recorder::live_texts::CONTINUES);
  const std::string unreachable = std::string(recorder::live_texts::UNREACHABLE) + continues;
  const std::string paused(recorder::live_texts::PAUSED);
  struct Row {
    const char* name;
    std::optional<testkit::ScriptedReply> token_reply;
    std::optional<SpeechScript> script;
    std::string message;
    size_t connections;
  };
  SpeechScript refuses;
  refuses.refuse_status = 503;
  SpeechScript hangs;
  hangs.hang_handshake = true;
  SpeechScript auth_error;
  auth_error.after_chunks = {{1, {SpeechStep::error("auth_error", "Token expired for live-x")}}};
  SpeechScript quota;
  quota.after_chunks = {{2, {SpeechStep::error("quota_exceeded", "Out of minutes")}}};
  const Row rows[] = {
      {"maker API down", testkit::ScriptedReply::json(503, json::object()), std::nullopt, unreachable, 0},
      {"token refused with a reason",
       testkit::ScriptedReply::json(403, {{"error", {{"message", "Your plan doesn't include live captions."}}}}),
       std::nullopt, "Your plan doesn't include live captions." + continues, 0},
      {"reply without a token", testkit::ScriptedReply::json(200, {{"token", 7}}), std::nullopt, unreachable, 0},
      {"five refused connects", std::nullopt, refuses, paused, 5},
      {"five hung handshakes", std::nullopt, hangs, paused, 5},
      {"auth error while streaming", std::nullopt, auth_error, paused, 1},
      {"quota exceeded while streaming", std::nullopt, quota, paused, 1},
  };
  testkit::CapturedStderr err;
  CloudApp app;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A hung handshake is given up after 50 ms; a connect that must succeed has the usual roomy time.
    app.live_captions(row.script && row.script->hang_handshake ? 50ms : 10s);
    const size_t before = app.connections().size();
    if (row.token_reply) app.cloud_api().server().enqueue("POST", "/v1/meetings/live-token", *row.token_reply);
    if (row.script) {
      for (size_t k = 0; k < row.connections; ++k) app.speech().queue_script(*row.script);
    }
    const std::string id = app.start_cloud();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(app.tick_until([&] { return app.status_message(id).has_value(); })) << "no status message";
    EXPECT_EQ(app.status_message(id), row.message);
    // The captions are off, while the recording ticks on.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(app.tick()["meetingId"], id);
    EXPECT_TRUE(app.record(id)->turns.empty());
    // The finish waits for the captions' end, so no further connection can come after it.
    ASSERT_TRUE(app.stop_and_finish());
    EXPECT_EQ(app.connections().size(), before + row.connections);
    EXPECT_NE(app.record(id)->status, "recording");
    EXPECT_TRUE(app.most_turns(id).empty());
  }
  // Failures were logged, never with a token or the address that carries one.
  const std::string log = err.text();
  EXPECT_NE(log.find("[Meetings] Live transcription couldn't connect: "), std::string::npos) << log;
  EXPECT_NE(log.find("Live transcription auth_error: \"Token expired for live-x\""), std::string::npos) << log;
  const auto tokens = app.cloud_api().transcription().live_tokens();
  EXPECT_EQ(tokens.size(), 12u) << "five, five, one and one connections";
  for (const auto& token : tokens) EXPECT_EQ(log.find(token), std::string::npos) << token;
  EXPECT_EQ(log.find("token="), std::string::npos) << log;
}

TEST(CloudCaptionsTest, ConnectionsThatKeepBreakingAreReopenedWithAGrowingWait) {
  // Waits of 2 s, then 4 s, on the App's clock: 20 and 40 ticks.
  CloudApp app(10s, 2s);
  SpeechScript drops;
  drops.after_chunks = {{1, {SpeechStep::drop()}}};
  app.speech().set_script(drops);
  std::atomic<int> ticks{0};
  std::mutex mu;
  std::vector<int> opened;  // the tick count at each accepted connection
  app.speech().set_listener([&](const SpeechConnection& c) {
    std::lock_guard lock(mu);
    if (!c.ended) opened.push_back(ticks.load());
  });
  const std::string id = app.start_cloud();
  auto count = [&] {
    std::lock_guard lock(mu);
    return opened.size();
  };
  for (int k = 0; k < 400 && count() < 4; ++k) {
    app.tick();
    ++ticks;
    // No tick while a connection is being made, so a connection's tick count is exact and
    // the waits between them are measured in ticks of the App's clock.
    ASSERT_TRUE(testkit::eventually([&] { return app.captions().phase != Phase::Connecting; }, 10s));
  }
  app.speech().set_listener(nullptr);
  ASSERT_EQ(count(), 4u);
  EXPECT_GE(opened[2] - opened[1], 20) << "the second break was not waited out";
  EXPECT_GE(opened[3] - opened[2], 40) << "the wait did not grow";
  EXPECT_EQ(app.status_message(id), std::nullopt) << "broken connections are no reason to give up";
}

TEST(CloudCaptionsTest, AStopWhileTheHandshakeHangsStillFinishesTheRecording) {
  // The stop comes within a few ticks of the connect, well inside its second.
  CloudApp app(1s);
  SpeechScript hangs;
  hangs.hang_handshake = true;
  app.speech().set_script(hangs);
  const std::string id = app.start_cloud();
  app.tick();
  ASSERT_TRUE(app.speech().wait_until([](const auto& c) { return c.size() == 1; }, 10s));
  // Blocks queue behind the hung connect; the stop must not wait on it without end.
  for (int k = 0; k < 3; ++k) app.tick();
  ASSERT_EQ(app.captions().phase, Phase::Connecting) << "the connect ended before the stop";
  ASSERT_TRUE(app.stop_and_finish());
  EXPECT_NE(app.record(id)->status, "recording");
  // Every connect was given up in its time, so a new recording starts.
  SpeechScript answers;
  answers.on_final_commit = {SpeechStep::close(1000)};
  app.speech().set_script(answers);
  const std::string again = app.start_cloud();
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, id);
}

}  // namespace
