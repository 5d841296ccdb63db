// The cloud cleanup and translation of a finished dictation in the assembled
// application, against the loopback cleanup service on both routes: what goes
// on the wire, what comes back for each kind of reply, the budget cutting a
// slow service off, the session's report and the "[Style]" lines.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <mutex>

#include "account/account_gate.h"
#include "dictation/cloud_cleanup.h"
#include "dictation/dictation_state.h"
#include "shell_harness.h"
#include "support/cloud_api.h"
#include "support/tls_test_ca.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace cc = dictation::cloud_cleanup;
namespace reply = testkit::cleanup_reply;
using text::dictation_style::CleanupReport;

// start() puts this user id into the gateway config; with Route::None that config is never handed
// over.
const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

// Runs the cleanup and translation calls of a whole shell against a scripted loopback service. A
// test calls start() first, since shell_ is empty until then, and queues its replies before the
// call that consumes them. The outcome is then read in four places: the returned text, the
// session's report, the requests the service recorded and the events the listeners collected.
class CloudCleanupRoadTest : public ::testing::Test {
 protected:
  // Maker signs in with a capability, Functions with an anon key and an access token. None leaves
  // the gateway without an account, which is the signed-out case.
  enum class Route { Maker, Functions, None };

  void start(json settings, Route route) {
    // The gateway trusts the test CA only with the test-control token present.
    env_.emplace_back("SORVANE_TEST_CONTROL_TOKEN", "cloud-cleanup-road-token-0123456789");
    env_.emplace_back("SSL_CERT_FILE", ca_.ca_file().string());
    // The environment is set before the shell is built, so the test CA and the token are already
    // there when it starts.
    shell_ = std::make_unique<shelltest::ShellHarness>(shelltest::HarnessOptions{.settings = std::move(settings)});
    for (const char* event : {"dev-log", "account-gate-message"}) {
      // The events do not arrive in step with the test, so the list is guarded by mu_, and the
      // tests wait for the lines they expect. The listener keeps a pointer to the fixture and must
      // not outlive its members.
      app().listen(event, [this, event](const json& payload) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back({{"event", event}, {"payload", payload}});
      });
    }
    account::account_gate::AccountGateConfig config;
    config.user_id = ALICE;
    if (route == Route::Maker) {
      cloud_.accept_capability("cap-1");
      config.native_broker = true;
      config.sorvane_api_url = cloud_.maker_url();
      config.sorvane_capability = "cap-1";
    } else if (route == Route::Functions) {
      cloud_.set_function_keys("anon-key", "access-token");
      config.supabase_url = cloud_.functions_url();
      config.anon_key = "anon-key";
      config.access_token = "access-token";
    }
    if (route != Route::None) app().state<account::GatewayState>()->update(config);
  }
  // The shell has to go here rather than with the members: mu_ and events_ are declared after
  // shell_ and would be destroyed before it, while its listeners write to both.
  void TearDown() override { shell_.reset(); }

  host::App& app() { return shell_->app(); }
  void sim_frontmost(const std::string& name) {
    shell_->sim().workspace().set_frontmost(platform::RunningApplication{name, "com.example." + name, 55});
  }
  std::optional<CleanupReport> take_report(uint64_t session_id) {
    return dictation::state(app()).cleanup_reports.take(session_id);
  }
  // The "[Style]" lines heard so far.
  std::vector<std::string> style_lines() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      // The type is checked before the text is read, because get<std::string>() throws on a
      // payload that is not a string. rfind with position 0 is a prefix test.
      if (e["event"] == "dev-log" && e["payload"].is_string() &&
          e["payload"].get<std::string>().rfind("[Style] ", 0) == 0) {
        out.push_back(e["payload"].get<std::string>());
      }
    }
    return out;
  }
  std::vector<json> gate_messages() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<json> out;
    for (const auto& e : events_) {
      if (e["event"] == "account-gate-message") out.push_back(e["payload"]);
    }
    return out;
  }

  // Adding to the end of a deque does not move the elements already there, so each variable's
  // guard stays where it was built. Declared first, the guards are destroyed last and the
  // variables hold until everything else is gone.
  std::deque<testkit::ScopedEnv> env_;
  testkit::TlsTestCa ca_;
  testkit::CloudApi cloud_{ca_};
  std::unique_ptr<shelltest::ShellHarness> shell_;
  std::mutex mu_;
  std::vector<json> events_;
};

TEST_F(CloudCleanupRoadTest, TheRequestGoesOutInByteOrderAndTheCleanedTextComesBack) {
  // The odd values are deliberate inputs: the 2500 ms setting goes out as 2000, both on the wire
  // and in the log line, and the blanks around the spoken form are trimmed.
  start({{"finalCleanupTimeoutMs", 2500}, {"measurementSystem", "metric"}, {"autoFormatting", false},
         {"personalDictionary", json::array({{{"word", "Sorvane"}, {"spokenAs", " sore vane "}}})}},
        Route::Maker);
  // The application is remembered under the session's number. Slack makes the category "work",
  // whose preference is casual, as the "[Style]" line repeats.
  dictation::state(app()).style_app.remember(5, "Slack");
  cloud_.enqueue_cleanup(reply::text(" So, hello there. ", {{"provider", "groq"}, {"model", "llama"}, {"route", "hedged"}}));

  EXPECT_EQ(cc::apply_final_style_cleanup_sync(app(), 5, "um so hello there"), "So, hello there.");

  const auto sent = cloud_.cleanup_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/dictation/cleanup");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer cap-1");
  // The body is compared as text, not as parsed JSON, so the order of the keys counts too:
  // alphabetical at each level. The session id travels as a string.
  EXPECT_EQ(sent[0].body,
            R"({"autoFormatting":false,"context":{"sessionId":"5","targetApp":"Slack","timeoutMs":2000,"trigger":"desktop"},)"
            R"("dictionary":[{"spokenAs":"sore vane","word":"Sorvane"}],"measurementSystem":"metric","spokenCommands":true,)"
            R"("styleCategory":"work","stylePreferences":{"autoCleanup":"light","email":"casual","other":"formal",)"
            R"("personal":"formal","work":"casual"},"transcript":"um so hello there"})");

  auto report = take_report(5);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->outcome, "succeeded");
  EXPECT_EQ(report->provider, "groq");
  EXPECT_EQ(report->route, "hedged");
  EXPECT_TRUE(report->latency_ms);
  EXPECT_FALSE(report->target_language);

  // The lines reach the windows on a path of their own.
  ASSERT_TRUE(shelltest::eventually([&] { return style_lines().size() == 2; }, 5s));
  const auto lines = style_lines();
  EXPECT_EQ(lines[0],
            "[Style] Running cleanup timeout=2000ms requested_model=(function default) category=Work level=Light "
            "style=Casual app=\"Slack\" translateTo=(none)");
  EXPECT_EQ(lines[1].rfind("[Style] Cleanup succeeded in ", 0), 0u) << lines[1];
  // 17 is the length of "um so hello there" and 16 that of "So, hello there." after trimming; the
  // reply as sent, with its two blanks, would be 18.
  EXPECT_NE(lines[1].find("ms (17 -> 16 chars); via groq/llama route=hedged."), std::string::npos) << lines[1];
  // The dictated words must stay out of the log. "hello" occurs in both the transcript and the
  // cleaned text, so one search covers the two.
  for (const auto& line : lines) EXPECT_EQ(line.find("hello"), std::string::npos) << line;
}

TEST_F(CloudCleanupRoadTest, EachKindOfReplyGivesItsTextAndReport) {
  start(json::object(), Route::Maker);
  sim_frontmost("Mail");
  struct Row {
    const char* name;
    testkit::ScriptedReply reply;
    std::string want;
    CleanupReport report;  // latency left out of the comparison
  };
  const std::string spoken = "um hello";
  // Only the fallback's own text is used, and its reason becomes the outcome with no failure set.
  // The other replies return the spoken text and name a failure. When an error body gives no
  // reason, the code is built from the status, so 502 ends in "_failed_502".
  const std::vector<Row> rows = {
      {"a fallback", reply::fallback("um hello.", "raw_transcript"), "um hello.", {.outcome = "raw_transcript"}},
      {"empty text", reply::empty(), spoken, {.outcome = "failed_raw_fallback", .failure = "empty_output"}},
      {"an array", reply::array(), spoken, {.outcome = "failed_raw_fallback", .failure = "empty_output"}},
      {"an error status", reply::failure(500), spoken, {.outcome = "failed_raw_fallback", .failure = "cleanup_failed"}},
      {"an error status without a reason", reply::failure(502, json::object()), spoken,
       {.outcome = "failed_raw_fallback", .failure = "cleanup_transcript_failed_502"}},
  };
  uint64_t session = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.enqueue_cleanup(row.reply);
    // The number is raised before the call, so the rows use sessions 11 to 15 and each finds a
    // report of its own.
    EXPECT_EQ(cc::apply_final_style_cleanup_sync(app(), ++session, spoken), row.want);
    auto report = take_report(session);
    ASSERT_TRUE(report);
    // The latency is measured and differs from run to run; cleared, the whole report can be
    // compared with the row.
    report->latency_ms.reset();
    EXPECT_EQ(*report, row.report);
  }
  // No application was remembered for these sessions: the frontmost one counts.
  const auto sent = cloud_.cleanup_requests();
  // One request for each row also shows that an error status is not tried again.
  ASSERT_EQ(sent.size(), rows.size());
  const json first = json::parse(sent[0].body);
  EXPECT_EQ(first["context"]["targetApp"], "Mail");
  EXPECT_EQ(first["styleCategory"], "email");
}

TEST_F(CloudCleanupRoadTest, ASlowServiceIsCutOffAtTheBudgetAndTheTranscriptIsUsed) {
  start({{"finalCleanupTimeoutMs", 1000}}, Route::Maker);
  // The reply is held back for 20 seconds, so an answer after about one second can only come from
  // the budget.
  cloud_.enqueue_cleanup(reply::delayed(reply::text("far too late"), 20s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cc::apply_final_style_cleanup_sync(app(), 7, "say it now"), "say it now");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  // The whole report is compared, so this also requires that a call cut off by the budget records
  // no latency.
  EXPECT_EQ(take_report(7), (CleanupReport{.outcome = "failed_raw_fallback", .failure = "client_timeout_1000ms"}));
  ASSERT_TRUE(shelltest::eventually([&] { return style_lines().size() == 3; }, 5s));
  EXPECT_EQ(style_lines()[1], "[Style] Cleanup timed out after 1000ms; using assembled text.");
  EXPECT_EQ(style_lines()[2], "[Style] Cloud cleanup unavailable; using assembled text.");
  // A translation cut off the same way pastes nothing.
  cloud_.enqueue_cleanup(reply::delayed(reply::text("tarde"), 20s));
  auto translated = cc::translate_final_sync(app(), 8, "late", "es");
  ASSERT_FALSE(translated.ok());
  EXPECT_EQ(translated.error().message, "Couldn't translate, so nothing was pasted.");
  EXPECT_EQ(take_report(8)->failure, "client_timeout_1000ms");
}

TEST_F(CloudCleanupRoadTest, TheExitCutsTheWaitShortWithoutWaitingForTheBudget) {
  start({{"finalCleanupTimeoutMs", 12000}}, Route::Maker);
  cloud_.enqueue_cleanup(reply::delayed(reply::text("far too late"), 20s));
  std::atomic<bool> stop{false};
  // The exit comes once the request is on the server.
  std::thread exiting([&] {
    cloud_.server().wait_for_requests(1, 10s);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cc::apply_final_style_cleanup_sync(app(), 9, "say it now", [&] { return stop.load(); }), "say it now");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // The thread uses the local stop flag, and destroying a std::thread that was not joined ends the
  // program.
  exiting.join();
  // The failure code tells the two endings apart: a wait that ran out would read client_timeout
  // and the milliseconds.
  EXPECT_EQ(take_report(9), (CleanupReport{.outcome = "failed_raw_fallback", .failure = "cancelled"}));
}

TEST_F(CloudCleanupRoadTest, TranslationTravelsTheFunctionsRouteWithItsTargetCode) {
  // Cleanup is switched off in the preferences to show that a translation is sent all the same,
  // with "none" passed along.
  start({{"dictationStylePreferences", {{"autoCleanup", "none"}}}, {"language", "fr"}}, Route::Functions);
  // The replies are used in the order they are queued: the text for session 21, the fallback for
  // 22, the error for 23.
  cloud_.enqueue_cleanup(reply::text("Olá a todos", {{"provider", "openai"}}));
  cloud_.enqueue_cleanup(reply::fallback("hello all"));
  cloud_.enqueue_cleanup(reply::failure(500, {{"error", std::string(300, 'x')}}));

  auto translated = cc::translate_final_sync(app(), 21, "hello all", "pt");
  ASSERT_TRUE(translated.ok()) << translated.error().message;
  EXPECT_EQ(*translated, "Olá a todos");
  EXPECT_EQ(take_report(21)->target_language, "pt");

  // Session 22 shows where translation is stricter than cleanup: a fallback reply, whose text a
  // cleanup would use, counts as a failure here, because it is not a translation.
  for (uint64_t session : {22, 23}) {
    auto failed = cc::translate_final_sync(app(), session, "hello all", "pt");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Couldn't translate, so nothing was pasted.");
    auto report = take_report(session);
    ASSERT_TRUE(report);
    // The report names a target language only when the translation succeeded, as for session 21.
    EXPECT_FALSE(report->target_language);
    if (session == 23) {
      EXPECT_EQ(report->failure, std::string(120, 'x'));
    }
  }

  const auto sent = cloud_.cleanup_requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/functions/v1/cleanup_transcript");
  EXPECT_EQ(sent[0].header("apikey"), "anon-key");
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["targetLanguageCode"], "pt");
  // A plain cleanup sends "desktop" here, so the service can tell the two kinds of request apart.
  EXPECT_EQ(body["context"]["trigger"], "desktop-translate");
  EXPECT_EQ(body["stylePreferences"]["autoCleanup"], "none");
  // The 300-character error: whole in the log, its first 120 in the report (above).
  ASSERT_TRUE(shelltest::eventually(
      [&] {
        for (const auto& line : style_lines()) {
          if (line == "[Style] Cleanup failed; using assembled text: " + std::string(300, 'x')) return true;
        }
        return false;
      },
      5s));
}

TEST_F(CloudCleanupRoadTest, SignedOutTheTextStaysAndTheUserIsToldToSignIn) {
  start(json::object(), Route::None);
  EXPECT_EQ(cc::apply_final_style_cleanup_sync(app(), 3, "hello"), "hello");
  EXPECT_EQ(take_report(3), (CleanupReport{.outcome = "failed_raw_fallback", .failure = "signed_out"}));
  // The call ends before anything reaches the network, so the service records no request.
  EXPECT_TRUE(cloud_.cleanup_requests().empty());
  // The message travels as an event and may arrive after the call has returned, hence the wait.
  ASSERT_TRUE(shelltest::eventually([&] { return gate_messages().size() == 1; }, 5s));
  EXPECT_EQ(gate_messages()[0],
            json({{"reason", "signed_out"}, {"message", "Sign in to Sorvane before using this Sorvane service."}}));
}

}  // namespace
