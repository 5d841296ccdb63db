// Delivering a dictation's usage record against the loopback maker API and
// account service: the batch call and its mirror, how replies decide the
// result and the windows' message, queueing on failure and the drain after
// the next delivery that reached the backend.
#include "account/usage_delivery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "shell/captured_stdout.h"
#include "signed_in_fixture.h"

namespace {

using namespace std::chrono_literals;
using accounttest::ALICE;
using nlohmann::json;
using testkit::ScriptedReply;
namespace gate = account::account_gate;

// Sends usage records through the delivery code and checks what reached two loopback servers, what
// the windows were told, which timing marks were made and what stayed in the outbox file. A test
// sets a gateway configuration, may script the next replies, and calls deliver with a session
// number. The emit callback and the hooks write to two lists under one mutex, which the test then
// compares as text. Session numbers make ids and times differ, so a leftover from another delivery
// shows as a mismatch.
constexpr uint64_t TS = 1767225600000;  // 2026-01-01T00:00:00Z

class UsageDeliveryTest : public accounttest::SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    // The same values that broker() and functions() hand out, so requests made with either
    // configuration are known to the loopback cloud. Change them in both places.
    cloud_.accept_capability("cap-1");
    cloud_.set_function_keys("anon-key", "access-token");
    context_.gateway = gateway_;
    context_.auth = state_;
    context_.outbox = outbox_;
    context_.service = settings().service;
    // Counted on clock_, not in real time: the row without a reply ends once the test advances the
    // clock by this limit.
    context_.delivery_limit = 3s;
    context_.clock = clock_;
    // Joins event name and payload into one string. The ordered payload keeps reason ahead of
    // message, which the prefix checks in the reply table depend on.
    context_.emit = [this](const std::string& event, const nlohmann::ordered_json& payload) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(event + " " + payload.dump());
    };
    hooks_.mark = [this](std::string_view name) {
      std::lock_guard<std::mutex> lock(mu_);
      timing_.push_back(std::string(name));
    };
    hooks_.field = [this](std::string_view name, std::string_view value) {
      std::lock_guard<std::mutex> lock(mu_);
      timing_.push_back(std::string(name) + "=" + std::string(value));
    };
  }

  // The maker URL and capability send the record to the batch call. With native_broker its mirror
  // goes through the account service, which needs a held session for the user.
  gate::AccountGateConfig broker() const {
    gate::AccountGateConfig c;
    c.native_broker = true;
    c.user_id = ALICE;
    c.sorvane_api_url = cloud_.maker_url();
    c.sorvane_capability = "cap-1";
    return c;
  }
  // With no maker URL the cloud function takes the record itself. The slash added to the base URL
  // must not double in the request path, which is compared exactly.
  gate::AccountGateConfig functions() const {
    gate::AccountGateConfig c;
    c.supabase_url = cloud_.functions_url() + "/";
    c.anon_key = "anon-key";
    c.access_token = "access-token";
    return c;
  }
  void signed_in_broker() {
    sign_in(ALICE);
    hold_session(ALICE);
    gateway_->update(broker());
  }

  // The event time is TS plus the session number, and both go into the id: session 1 gives
  // desktop-1-1767225600001. The result is true for an accepted or duplicate record, and false for
  // a refused one as well as for one that was queued.
  bool deliver(uint64_t session_id, uint64_t words = 5) {
    return gate::record_usage_event(context_, {session_id, TS + session_id, words, 2000, "Notes"}, hooks_);
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> take_timing() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(timing_, {});
  }
  void clear_events() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }
  std::filesystem::path outbox_file() const { return home_.path() / "usage_outbox.jsonl"; }
  std::vector<std::string> outbox_lines() { return account::usage_outbox::read_lines(outbox_file()); }
  std::vector<testkit::RecordedRequest> cloud_requests(const std::string& path) {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : cloud_.server().requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  // Has to use the same values as deliver, since tests compare it byte for byte with request
  // bodies and outbox lines. It carries no cleanup report, so it fits deliveries whose hooks
  // supplied none.
  static std::string record_text(uint64_t session_id, uint64_t words = 5) {
    return gate::build_usage_record({session_id, TS + session_id, words, 2000, "Notes"}, std::nullopt).dump();
  }

  std::shared_ptr<account::UsageOutbox> outbox_ =
      std::make_shared<account::UsageOutbox>([this] { return std::optional(outbox_file()); });
  gate::UsageContext context_;
  gate::UsageSessionHooks hooks_;
  // Guards events_ and timing_, because a delivery started with std::async writes them from
  // another thread.
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> timing_;
};

TEST_F(UsageDeliveryTest, AnAcceptedRecordGoesToTheBatchAndTheMirror) {
  signed_in_broker();
  bool report_taken = false;
  hooks_.take_cleanup_report = [&] {
    report_taken = true;
    return std::optional<text::dictation_style::CleanupReport>({.outcome = "succeeded"});
  };
  EXPECT_TRUE(deliver(1));
  EXPECT_TRUE(report_taken);

  const auto batch = cloud_requests("/v1/usage/batch");
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].body,
            R"({"events":[{"app_name":"Notes","client_event_id":"desktop-1-1767225600001","duration_ms":2000,)"
            R"("metadata":{"cleanup_outcome":"succeeded","schema_version":2,"session_id":1,"source":"sorvane-desktop"},)"
            R"("occurred_at":"2026-01-01T00:00:00.001+00:00","platform":"macos","words":5}]})");
  EXPECT_EQ(batch[0].header("authorization"), "Bearer cap-1");
  EXPECT_EQ(batch[0].header("content-type"), "application/json");
  // The mirror: the same record through the account operation, as the signed-in user.
  ASSERT_EQ(requests_to("POST", "/api/account/record_usage_event"), 1u);
  for (const auto& r : service_.server().requests()) {
    if (r.path == "/api/account/record_usage_event") {
      // The batch wraps the record in an events array while the mirror sends it bare, so the first
      // element is taken out and written again before comparing.
      EXPECT_EQ(r.body, json::parse(batch[0].body)["events"][0].dump());
    }
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(take_timing(),
            (std::vector<std::string>{"usage_delivery=direct", "usage_outbox_drain_start", "usage_outbox_drain_complete"}));
  EXPECT_FALSE(std::filesystem::exists(outbox_file()));
}

// A reply that settles the record (accepted, duplicate, rejected, 422) leaves nothing queued.
// Other failures (500, 401, 403, 429, a 200 without results, no reply in time) queue it for
// another try and tell the windows. With several results the first one decides.
TEST_F(UsageDeliveryTest, TheBatchReplyDecidesTheResultTheMessageAndTheQueue) {
  signed_in_broker();
  const std::string queued_message =
      R"(account-gate-message {"reason":"usage_record_failed","message":"Could not record usage with your Sorvane account: )";
  struct Row {
    const char* name;
    ScriptedReply reply;
    bool accepted;
    std::string event;  // the one event's start, or "" for none
    bool queued;
    bool unanswered = false;  // no reply comes before the limit runs out on the App's clock
  };
  const Row rows[] = {
      {"accepted", ScriptedReply::json(200, {{"results", {{{"status", "accepted"}}}}}), true, "", false},
      {"duplicate", ScriptedReply::json(200, {{"results", {{{"status", "duplicate"}}}}}), true, "", false},
      {"no results", ScriptedReply::json(200, {{"results", json::array()}}), false,
       R"(account-gate-message {"reason":"usage_rejected","message":"Sorvane could not record this usage event."})",
       false},
      {"the first result rejected", ScriptedReply::json(200, {{"results", {{{"status", "rejected"}, {"reason", "x"}}, {{"status", "accepted"}}}}}),
       false, R"(account-gate-message {"reason":"x","message":"Sorvane could not record this usage event."})", false},
      {"refused for good", ScriptedReply::json(422, {{"error", "invalid_event"}}), false,
       R"(account-gate-message {"reason":"usage_rejected","message":"Sorvane could not record this usage event."})",
       false},
      {"500", ScriptedReply::json(500, {{"error", "boom"}}), false, queued_message, true},
      {"401", ScriptedReply::json(401, {{"error", "invalid_capability"}}), false, queued_message, true},
      // An expired capability: the record goes with the next one that reaches the backend.
      {"403", ScriptedReply::json(403, {{"error", "capability_expired"}}), false, queued_message, true},
      {"429", ScriptedReply::json(429, {{"error", "slow_down"}}), false, queued_message, true},
      {"200 without results", ScriptedReply::json(200, {{"ok", true}}), false, queued_message, true},
      {"no reply within the limit", ScriptedReply::json(200, {{"results", {{{"status", "accepted"}}}}}), false,
       queued_message, true, true},
  };
  uint64_t session = 10;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A record left by a queued row would be sent by the next row's drain or sit beside its own
    // record, so file, events and marks are cleared each time.
    std::filesystem::remove(outbox_file());
    clear_events();
    take_timing();
    cloud_.server().enqueue("POST", "/v1/usage/batch", row.reply);
    shelltest::CapturedStdout out;
    // Raised before use, so the eleven rows run as sessions 11 to 21 and each has its own id.
    ++session;
    std::optional<testkit::HeldReplies> held;
    // The hold is in place before the delivery starts, so the request can't be answered first.
    if (row.unanswered) held.emplace(cloud_.server(), "/v1/usage/batch", 1);
    auto delivered = std::async(std::launch::async, [&] { return deliver(session); });
    if (held) {
      // The request must be at the server before the clock moves. An earlier advance could come
      // before the delivery starts counting its limit, and then nothing would end the wait.
      ASSERT_TRUE(held->wait_held(1));
      clock_->advance(context_.delivery_limit);
    }
    ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(delivered.get(), row.accepted);
    // Kept until the result is in, so the accepted reply scripted for this row comes too late to
    // count.
    held.reset();
    const auto seen = events();
    if (row.event.empty()) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].rfind(row.event, 0), 0u) << seen[0];
    }
    if (row.queued) {
      EXPECT_EQ(outbox_lines(), std::vector<std::string>{record_text(session)});
      EXPECT_EQ(out.lines_starting("[UsageOutbox] "),
                std::vector<std::string>{"[UsageOutbox] queued client_event_id=desktop-" + std::to_string(session) +
                                         "-" + std::to_string(TS + session)});
      // No drain marks follow: after a failed delivery the queue is not tried.
      EXPECT_EQ(take_timing(), (std::vector<std::string>{"usage_enqueued_offline", "usage_delivery=outbox"}));
    } else {
      EXPECT_FALSE(std::filesystem::exists(outbox_file()));
      // Holds for refused records too: the delivery counts as direct and the drain runs, although
      // the result is false.
      EXPECT_EQ(take_timing(), (std::vector<std::string>{"usage_delivery=direct", "usage_outbox_drain_start",
                                                          "usage_outbox_drain_complete"}));
    }
  }
}

// The batch calls come in this order: record 1 answered with 500, record 2 refused, then record 1
// again from the outbox. Both scripted replies are used up by then, so the resend gets the
// server's built-in answer.
TEST_F(UsageDeliveryTest, TheNextDeliveryThatReachesTheBackendDrainsTheOutbox) {
  signed_in_broker();
  cloud_.server().enqueue("POST", "/v1/usage/batch", ScriptedReply::json(500, {{"error", "boom"}}));
  EXPECT_FALSE(deliver(1));
  ASSERT_EQ(outbox_lines().size(), 1u);
  // A refused record still reached the backend: the queue goes after it.
  cloud_.server().enqueue("POST", "/v1/usage/batch",
                          ScriptedReply::json(200, {{"results", {{{"status", "rejected"}, {"reason", "quota"}}}}}));
  // Opened after the first delivery, so the queued line for record 1 is not in it. The single line
  // expected also shows that record 2 was not queued.
  shelltest::CapturedStdout out;
  EXPECT_FALSE(deliver(2));
  EXPECT_EQ(out.lines_starting("[UsageOutbox] "), std::vector<std::string>{"[UsageOutbox] drained sent=1 remaining=0"});
  EXPECT_FALSE(std::filesystem::exists(outbox_file()));
  // The queued record went again, unchanged, with its mirror.
  EXPECT_EQ(cloud_requests("/v1/usage/batch").size(), 3u);
  const auto records = cloud_.usage_records();  // the scripted replies took the other two
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dump(), record_text(1));
  // One mirror for each batch call, the failed and the refused ones included.
  EXPECT_EQ(requests_to("POST", "/api/account/record_usage_event"), 3u);
}

// The gate refuses before it takes the cleanup report and before any drain, so a record already
// waiting in the outbox must stay there unchanged.
TEST_F(UsageDeliveryTest, SignedOutNothingIsSentOrQueued) {
  bool report_taken = false;
  hooks_.take_cleanup_report = [&] {
    report_taken = true;
    return std::optional<text::dictation_style::CleanupReport>();
  };
  testkit::write_file(outbox_file(), record_text(1) + "\n");
  EXPECT_FALSE(deliver(2));
  EXPECT_EQ(events(), std::vector<std::string>{
                          R"(account-gate-message {"reason":"signed_out","message":"Sign in to Sorvane before dictating."})"});
  EXPECT_FALSE(report_taken);
  EXPECT_TRUE(cloud_.server().requests().empty());
  EXPECT_TRUE(service_.server().requests().empty());
  EXPECT_EQ(outbox_lines(), std::vector<std::string>{record_text(1)});
  EXPECT_TRUE(take_timing().empty());
}

// The function's reply is judged by its accepted flag. False settles the record, with
// usage_rejected as the reason when none is given. A reply without the flag counts as a failure,
// so the record is queued even though a reason came with it.
TEST_F(UsageDeliveryTest, WithoutAMakerEndpointTheCloudFunctionTakesTheRecordAlone) {
  gateway_->update(functions());
  struct Row {
    const char* name;
    std::optional<ScriptedReply> reply;  // nothing: the built-in {"accepted": true}
    bool accepted;
    std::string reason;  // of the one event; "" for none
    bool queued;
  };
  const Row rows[] = {
      {"accepted", std::nullopt, true, "", false},
      {"not accepted, no reason", ScriptedReply::json(200, {{"accepted", false}}), false, "usage_rejected", false},
      {"not accepted with a reason", ScriptedReply::json(200, {{"accepted", false}, {"reason", "quota"}}), false,
       "quota", false},
      {"a reason without the flag", ScriptedReply::json(200, {{"reason", "x"}}), false, "usage_record_failed", true},
  };
  uint64_t session = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(outbox_file());
    clear_events();
    cloud_.server().clear_requests();
    if (row.reply) cloud_.server().enqueue("POST", "/functions/v1/record_usage_event", *row.reply);
    EXPECT_EQ(deliver(++session), row.accepted);
    const auto sent = cloud_.server().requests();
    // A count of one shows that no mirror follows. It needs the request list and the outbox file
    // cleared for each row, or earlier requests and drained records would add to it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/functions/v1/record_usage_event");
    EXPECT_EQ(sent[0].body, record_text(session));
    EXPECT_EQ(sent[0].header("apikey"), "anon-key");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer access-token");
    const auto seen = events();
    if (row.reason.empty()) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NE(seen[0].find("\"reason\":\"" + row.reason + "\""), std::string::npos) << seen[0];
    }
    EXPECT_EQ(std::filesystem::exists(outbox_file()), row.queued);
  }
  EXPECT_TRUE(service_.server().requests().empty());
}

TEST_F(UsageDeliveryTest, AFailedMirrorIsLoggedAndChangesNothing) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string line;
  };
  const Row rows[] = {
      {"the account operation refuses (no session held)",
       [this] {
         sign_in(ALICE);
         gateway_->update(broker());
       },
       "[Supabase] usage mirror failed: reauth_required"},
      {"the cloud function fails beside a maker endpoint",
       [this] {
         // Adding a maker endpoint to the functions() configuration turns the cloud function from
         // the record's destination into its mirror, so the 500 scripted below hits the mirror and
         // the batch call still succeeds.
         auto c = functions();
         c.sorvane_api_url = cloud_.maker_url();
         c.sorvane_capability = "cap-1";
         gateway_->update(c);
         cloud_.server().enqueue("POST", "/functions/v1/record_usage_event", ScriptedReply::json(500, json::object()));
       },
       "[Supabase] usage mirror failed: the service answered with status 500"},
  };
  uint64_t session = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.setup();
    testkit::CapturedStderr err;
    EXPECT_TRUE(deliver(++session));
    EXPECT_TRUE(events().empty());
    EXPECT_NE(err.text().find(row.line), std::string::npos) << err.text();
  }
}

}  // namespace
