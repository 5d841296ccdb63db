// Requests to the local workers (the model-server stand-in): what each kind
// of reply and failure becomes, what is sent, and the count of requests in
// flight after every outcome.
#include "offline/transport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "offline/engine.h"
#include "support/eventually.h"
#include "support/local_workers.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* USER = "user-1";

// A ready Polished engine: a speech worker and a text worker.
struct Ready {
  // Members are built in the order of their declaration, so the root exists when the state's
  // options are made from it. They are destroyed in reverse, so the state goes before the root it
  // works in.
  testkit::EngineRoot root;
  offline::EngineState state;
  explicit Ready(offline::InferenceLimits limits = {})
      : state([&] {
          auto o = testkit::local_engine_options(root);
          // The limits go in while the options are being made, before the state is constructed and
          // the workers start.
          o.limits = limits;
          return o;
        }()) {
    testkit::start_local_workers(state, root, "enhanced-polished", USER);
  }
};

enum class Kind { Audio, Text };

const json SPEECH_BODY = {{"messages", json::array({{{"role", "user"}, {"content", "audio"}}})}, {"stream", false}};
const json MESSAGES = json::array({{{"role", "user"}, {"content", "Summarise."}}});

// Sends one request of either kind, so that a table row can pick the kind by value. Text goes
// without a schema and with 3000 as its token limit.
common::Result<std::string> ask(offline::EngineState& state, Kind kind, const offline::CallOptions& options = {}) {
  if (kind == Kind::Audio) return offline::audio_completion(state, SPEECH_BODY, options);
  return offline::text_completion(state, MESSAGES, std::nullopt, 3000, options);
}

TEST(LocalTransportTest, RepliesAndFailuresBecomeTheirSentences) {
  struct Row {
    const char* name;
    Kind kind;
    json step;          // the stand-in's answer
    std::string want;   // the text, or the failure's sentence
    bool ok = false;
  };
  const std::string unreadable = "Could not read the local model's response: ";
  // Speech loses what stands before its marker, the end marker and the outer blanks: "
  // en<asr_text> Hello there. <|im_end|>" becomes "Hello there.". Silence is a valid recording, so
  // an empty transcript succeeds, while an empty text reply is a failure. A reply with a think tag
  // is refused as a whole and not trimmed, and a missing finish reason is treated like a cut
  // reply.
  const std::vector<Row> rows = {
      {"speech with its markers", Kind::Audio, testkit::completion(" en<asr_text> Hello there. <|im_end|>"),
       "Hello there.", true},
      {"an empty transcript is a result", Kind::Audio, testkit::completion("<asr_text>  "), "", true},
      {"text trimmed", Kind::Text, testkit::completion("\n  The summary.  \n"), "The summary.", true},
      {"HTTP 500, speech", Kind::Audio, json{{"status", 500}},
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try another quality option."},
      {"HTTP 500, text", Kind::Text, json{{"status", 500}},
       "The local model returned an error (HTTP 500). Retry setup; if this continues, try another quality option."},
      {"a body that is not JSON", Kind::Text, json{{"status", 200}, {"body", "not json"}},
       unreadable + "the reply is not valid JSON"},
      {"speech cut at its token limit", Kind::Audio, testkit::completion("half a sent", "length"),
       "Local transcription did not finish. Please dictate a shorter passage."},
      {"text cut at its token limit", Kind::Text, testkit::completion("half a summ", "length"),
       "The local model ran out of room for this meeting."},
      {"no finish reason", Kind::Audio, json{{"status", 200}, {"body", {{"choices", json::array()}}}},
       "Local transcription did not finish. Please dictate a shorter passage."},
      {"speech that thinks", Kind::Audio, testkit::completion("<think>hm</think> words"),
       "The local speech model returned no text."},
      {"speech content not a string", Kind::Audio, testkit::completion(json::array()),
       "The local speech model returned no text."},
      {"text of spaces only", Kind::Text, testkit::completion("   "), "The local model returned an empty result."},
      {"text that thinks", Kind::Text, testkit::completion("Summary <think>"),
       "The local model returned an empty result."},
  };
  // One engine serves the whole table, so a failed row must leave the workers usable for the next
  // one. The script is replaced before each request.
  Ready ready;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ready.root.script({{"completions", {row.step}}});
    auto got = ask(ready.state, row.kind);
    // Success is compared before the text, because the line below reads either the reply or the
    // error message and could not tell them apart by itself.
    ASSERT_EQ(got.ok(), row.ok) << (got ? *got : got.error().message);
    EXPECT_EQ(got ? *got : got.error().message, row.want);
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

TEST(LocalTransportTest, AStoppedOrDyingWorkerIsNotATimeOut) {
  {
    Ready ready;
    // Worker 1 is the one that answers text, which is why the request below asks for text. The pid
    // is copied out, so the state is not held during the kill and the wait.
    const pid_t model = ready.state.with_state([](offline::State& s) { return s.workers[1]->model_pid(); });
    ASSERT_EQ(::kill(model, SIGKILL), 0);
    // Waits until the process has been reaped. Its listening socket is closed by then, so the
    // request is refused at once and cannot slip in while the worker is dying.
    ASSERT_TRUE(testkit::eventually([&] { return ::kill(model, 0) == -1; }));
    auto got = ask(ready.state, Kind::Text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "Could not connect to the local model. It may have stopped. Retry setup to restart it.");
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
  {
    Ready ready;
    // Here the worker dies after it has accepted the request, so the failure is one of reading the
    // reply and not of connecting.
    ready.root.script({{"completions", {{{"crash", true}}}}});
    auto got = ask(ready.state, Kind::Audio);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("Could not read the local model's response: "))
        << got.error().message;
    EXPECT_EQ(got.error().message.find("127.0.0.1"), std::string::npos) << "the address stays out";
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

TEST(LocalTransportTest, ASlowWorkerTimesOutWithTheCallsLimitNamed) {
  offline::InferenceLimits limits;
  // The waits are cut to 300 ms to keep the test short, yet the sentences still name 60 and 240
  // seconds: the number shown is not computed from the wait. The scripted delay of 2000 ms lies
  // well beyond both waits.
  limits.audio.wait = 300ms;
  limits.text.wait = 300ms;
  Ready ready(limits);
  ready.root.script({{"completions", {{{"delay_ms", 2000}, {"status", 200}}}}});
  const std::vector<std::pair<Kind, std::string>> rows = {{Kind::Audio, "60"}, {Kind::Text, "240"}};
  // Each kind has a worker of its own: both wait out their limits side by side.
  std::vector<std::future<common::Result<std::string>>> asked;
  for (const auto& row : rows) {
    // The kind is copied into the task, because row is gone when the loop moves on while the task
    // may still be running. The engine is shared by reference and outlives the tasks.
    asked.push_back(std::async(std::launch::async, [&, kind = row.first] { return ask(ready.state, kind); }));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& seconds = rows[i].second;
    auto got = asked[i].get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "The local model did not respond within " + seconds +
                                       " seconds. The first warmup can take longer on this computer. Close other "
                                       "demanding apps and retry setup.");
  }
  // Read after both futures have delivered, so a count other than zero would be a leak and not a
  // request still under way.
  EXPECT_EQ(ready.state.active_requests(), 0u);
}

TEST(LocalTransportTest, AnAbandonedRequestGivesItsCountBack) {
  Ready ready;
  // Five seconds leave ample time to abandon the request before its answer could arrive.
  ready.root.script({{"completions", {{{"delay_ms", 5000}, {"status", 200}}}}});
  for (Kind kind : {Kind::Audio, Kind::Text}) {
    // Atomic, because this thread sets it while the request reads it through the callback on the
    // other thread.
    std::atomic<bool> abandoned{false};
    // Starts as a successful empty string, so the failure checked below must have come from the
    // call. The caller thread writes it and this thread reads it after the join, so it needs no
    // lock.
    common::Result<std::string> got = std::string();
    std::thread caller([&] { got = ask(ready.state, kind, {.abandoned = [&] { return abandoned.load(); }}); });
    // Without this wait the flag could be set before the request was counted, and the test would
    // not show that a count is given back.
    ASSERT_TRUE(testkit::eventually([&] { return ready.state.active_requests() == 1; }));
    abandoned = true;
    caller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, offline::CANCELLED);
    EXPECT_EQ(ready.state.active_requests(), 0u);
  }
}

TEST(LocalTransportTest, ATextCompletionSendsItsBodyWithTheKey) {
  Ready ready;
  ready.root.script({{"completions", {testkit::completion("{\"title\":\"x\"}")}}});
  const json schema = {{"type", "object"}};
  ASSERT_TRUE(offline::text_completion(ready.state, MESSAGES, schema, 800));
  ASSERT_TRUE(offline::text_completion(ready.state, MESSAGES, std::nullopt, 3000));
  const auto requests = ready.root.requests();
  ASSERT_GE(requests.size(), 2u);
  const json& with = requests[requests.size() - 2];
  const json& without = requests.back();
  for (const json* r : {&with, &without}) {
    EXPECT_TRUE((*r)["authorized"]);
    EXPECT_EQ((*r)["method"], "POST");
    EXPECT_EQ((*r)["path"], "/v1/chat/completions");
  }
  // The whole body is compared, so an additional field fails the test as much as a missing one.
  // The second body is then checked just for what differs: no response_format, and its own token
  // limit.
  EXPECT_EQ(with["body"], (json{{"messages", MESSAGES},
                                {"temperature", 0.2},
                                {"max_tokens", 800},
                                {"cache_prompt", true},
                                {"chat_template_kwargs", {{"enable_thinking", false}}},
                                {"response_format", {{"type", "json_schema"}, {"json_schema", {{"schema", schema}}}}}}));
  EXPECT_FALSE(without["body"].contains("response_format"));
  EXPECT_EQ(without["body"]["max_tokens"], 3000);
}

TEST(LocalTransportTest, WithoutAWorkerNothingIsCounted) {
  struct Row {
    const char* name;
    std::string pack;
    offline::Phase phase;
    Kind kind;
    std::string_view want;
  };
  // The second row has the phase set to Ready, so the refusal can come only from the pack, which
  // has no text model.
  const std::vector<Row> rows = {
      {"engine off", "enhanced-polished", offline::Phase::Off, Kind::Audio, offline::OFF_TEXT},
      {"dictation-only pack", "essential-quick", offline::Phase::Ready, Kind::Text, offline::DICTATION_ONLY_TEXT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    offline::EngineState state;
    // Phase and pack are set by hand and no worker is started. The refusal has to come before the
    // request is counted.
    state.with_state([&](offline::State& s) {
      s.status.phase = row.phase;
      s.status.pack = row.pack;
    });
    auto got = ask(state, row.kind);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, row.want);
    EXPECT_EQ(state.active_requests(), 0u);
  }
}

TEST(StripAsrPrefixTest, DropsTheSpeechModelsMarkers) {
  // The cut is made at the first <asr_text>, so "a<asr_text>b<asr_text>c" keeps its second marker.
  // End markers are removed even when repeated, and trimming covers the no-break space and the
  // ideographic space as well as ASCII blanks.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"language English<asr_text>Hello world.<|im_end|>", "Hello world."},
      {"   word <|im_end|><|im_end|>  ", "word"},
      {"a<asr_text>b<asr_text>c", "b<asr_text>c"},
      {"\u00A0plain\u3000", "plain"},
      {"<|im_end|>", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(offline::strip_asr_prefix(in), out) << in;
}

}  // namespace
