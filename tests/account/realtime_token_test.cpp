// Realtime tokens against the loopback cloud API: the reserve's freshness
// rules, the first and second acquisitions, one refill per generation, the
// expired capability, the refused mint and its single retry, the 30 s limit,
// and how failures are worded.
#include "account/realtime_token.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "account/rfc3339.h"
#include "shell/captured_stdout.h"
#include "signed_in_fixture.h"
#include "support/held_replies.h"

namespace {

using namespace accounttest;
namespace rt = account::realtime_token;
using account::account_gate::AccountGateConfig;
using nlohmann::json;

// Expiries written as offsets from T match "seconds ahead" only while the manual clock still
// stands at its start. Once a test has advanced it, they must be worked out from clock_->now()
// instead, as the capability test does.
constexpr int64_t T = testkit::ManualClock::DEFAULT_START_UNIX_S;
constexpr const char* MINT_PATH = "/v1/dictation/token";
constexpr const char* FUNCTION_PATH = "/functions/v1/mint_elevenlabs_token";

// Builds the text that the emit callback in ctx() records for a token_mint_failed message: the
// event name, one space, then the payload's JSON. The tests compare whole strings, so the order of
// the payload's members counts as well as their values.
std::string gate_message(const std::string& message) {
  return "account-gate-message " + account::account_gate::block_message_json("token_mint_failed", message).dump();
}

// Fixture that puts the token code between a scripted cloud API and recorded callbacks. The
// gateway, clock, sign-in state and fake services come from the base class. Credential requests
// are counted but go unanswered unless a test sets prepare_on_request_ or hand_off_, so a test
// decides whether a wait ends with a new credential or by its limit.
class RealtimeTokenTest : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    // The cloud reads the same manual clock as the code under test, so tokens age only when a test
    // advances it. The callback keeps its own copy of the clock pointer and does not depend on the
    // fixture's member.
    cloud_.set_mint_terms({.now = [clock = clock_] { return clock->now(); }, .lifetime_s = 900});
    cloud_.set_function_keys("anon-key", "access-1");
  }

  // Builds a new context on each call from the fixture's state at that moment. The emit and time
  // zone callbacks hold copies, while the two credential callbacks capture the fixture itself, so
  // the fixture must be alive whenever they run.
  rt::Context ctx() {
    rt::Context c;
    c.gateway = gateway_;
    c.clock = clock_;
    c.auth = state_;
    c.emit = [events = events_](const std::string& event, const nlohmann::ordered_json& payload) {
      // Mints also run on std::async threads and in the background, so the list is written under
      // the lock that events() takes to read it.
      std::lock_guard<std::mutex> lock(events->mu);
      events->seen.push_back(event + " " + payload.dump());
    };
    c.start_preparation = [this] {
      // The request is counted before the switch is looked at, so a test can wait for the request
      // itself even when no preparation follows.
      preparations_.fetch_add(1);
      if (prepare_on_request_) account::native_auth::start_preparation(nullptr, state_, state_->auth_generation.load(), settings());
    };
    c.request_hand_off = [this] {
      hand_offs_.fetch_add(1);
      if (hand_off_) hand_off_();
    };
    // The zone is copied when the context is built. A change to zone_ therefore reaches only
    // contexts made afterwards, which is why the UTC case sets it before calling ctx().
    c.time_zone = [zone = zone_] { return zone; };
    return c;
  }

  // A broker configuration the way dictation preparation installs it.
  void prepare_broker() {
    sign_in();
    auto done = account::native_auth::prepare_dictation(nullptr, state_, 0, settings());
    ASSERT_TRUE(done.ok()) << done.error().code;
  }
  // A functions-kind configuration for `user` (nothing: without a user id).
  void install_functions(std::optional<std::string> user = ALICE, const std::string& access = "access-1") {
    AccountGateConfig config;
    config.supabase_url = cloud_.functions_url() + "/";
    config.anon_key = "anon-key";
    config.access_token = access;
    config.user_id = std::move(user);
    // Counted from T, not from the current time. The reserve test moves the clock by 854 + 855 +
    // 855 = 2564 s in all, which still leaves this configuration 1036 s, so its own expiry stays
    // out of the way there.
    config.expires_at = T + 3600;
    gateway_->update(config);
  }

  // Picks the mints out of all recorded requests, whichever of the two targets they went to, so
  // that other cloud traffic does not disturb the counts. Recorded order is kept, which lets tests
  // compare the first attempt with the second.
  std::vector<testkit::RecordedRequest> mints() {
    std::vector<testkit::RecordedRequest> out;
    for (const auto& r : cloud_.server().requests()) {
      if (r.path == MINT_PATH || r.path == FUNCTION_PATH) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(events_->mu);
    return events_->seen;
  }
  // Timing marks and fields as "name" and "name=value", in order.
  rt::TokenTiming timing() {
    // Both callbacks append to one list so that the order between marks and fields can be checked
    // too. They write under the events lock; the tests read timing_ without it, which relies on
    // the mint having returned first.
    return {[this](std::string_view m) {
              std::lock_guard<std::mutex> lock(events_->mu);
              timing_.push_back(std::string(m));
            },
            [this](std::string_view n, std::string_view v) {
              std::lock_guard<std::mutex> lock(events_->mu);
              timing_.push_back(std::string(n) + "=" + std::string(v));
            }};
  }

  // Held by shared pointer so that an emit callback still running on another thread keeps the list
  // and its mutex alive. The mutex guards timing_ as well.
  struct Events {
    std::mutex mu;
    std::vector<std::string> seen;
  };
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::vector<std::string> timing_;
  // Atomic because the test thread polls these counters while a mint on another thread raises
  // them.
  std::atomic<int> preparations_{0};
  std::atomic<int> hand_offs_{0};
  // False leaves a preparation request counted but without effect, which is how the tests let the
  // 6 s wait run out.
  bool prepare_on_request_ = false;
  std::function<void()> hand_off_;
  std::optional<std::string> zone_ = "Europe/Paris";
};

TEST_F(RealtimeTokenTest, TheReserveIsHandedOutOnlyWhileFreshForThisUserAndGeneration) {
  struct Row {
    const char* name;
    std::function<void(const AccountGateConfig&)> arrange;
    std::string want;  // the token "rt" or a reason
  };
  // Goes through store_reserve, so these rows also check how the expiry text is read. The clock
  // moves after storing, which makes `later` the reserve's age when it is consumed.
  auto store = [this](std::optional<std::string> expires_at, std::chrono::seconds later = 0s) {
    return [this, expires_at, later](const AccountGateConfig& config) {
      rt::store_reserve(ctx(), config, {.token = "rt", .expires_at = expires_at});
      clock_->advance(later);
    };
  };
  auto at = [](int64_t offset) { return account::format_rfc3339_utc(T + offset); };
  // Writes the slot directly, because these rows need a user or generation that differs from the
  // configuration's. "same" stands for the configuration's own user. The expiry is 600 s ahead,
  // far beyond the 45 s margin, so a refusal can only come from the mismatch.
  auto slot = [this](std::string user, int64_t generation_delta) {
    return [this, user, generation_delta](const AccountGateConfig& config) {
      gateway_->set_reserve(account::account_gate::Reserve{"rt", user == "same" ? *config.user_id : user,
                                                           clock_->now() + 600s, clock_->steady_now(),
                                                           config.generation + generation_delta});
    };
  };
  // The rows using at() must stay ahead of the 854 s row, since at() counts from T and the clock
  // has not moved until then. A reserve needs more than 45 s left: 46 is handed out, 45 is not.
  // Without a readable expiry it lasts as if it had 900 s from storing: 900 - 854 = 46 passes, 900
  // - 855 = 45 does not. The last row consumes with a configuration read before the clear, hence
  // "session_changed" and not "empty".
  const Row rows[] = {
      {"expiry 46 s ahead", store(at(46)), "rt"},
      {"expiry 45 s ahead", store(at(45)), "expired"},
      {"no expiry, 854 s later", store(std::nullopt, 854s), "rt"},
      {"no expiry, 855 s later", store(std::nullopt, 855s), "expired"},
      {"unreadable expiry, 855 s later", store("soon", 855s), "expired"},
      {"nothing stored", [](const AccountGateConfig&) {}, "empty"},
      {"another user's", slot(BOB, 0), "user_mismatch"},
      {"an older generation's", slot("same", -1), "user_mismatch"},
      {"after a clear", [this](const AccountGateConfig& c) {
         rt::store_reserve(ctx(), c, {.token = "rt"});
         gateway_->clear();
       }, "session_changed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    install_functions();
    auto config = gateway_->current();
    ASSERT_TRUE(config);
    // Empties the slot so that a token an earlier row left behind cannot decide this one.
    gateway_->set_reserve(std::nullopt);
    row.arrange(*config);
    auto got = rt::consume_reserve(ctx(), *config);
    // The result holds either the token or the reason it was withheld, and `want` serves for both.
    if (auto* handed = std::get_if<rt::Handed>(&got)) {
      EXPECT_EQ(handed->token, row.want);
      EXPECT_FALSE(gateway_->reserve());  // taken out of the slot
    } else {
      EXPECT_EQ(std::get<std::string>(got), row.want);
    }
  }

  // A configuration without a user id never keeps one.
  install_functions(std::nullopt);
  rt::store_reserve(ctx(), *gateway_->current(), {.token = "rt"});
  EXPECT_FALSE(gateway_->reserve());
}

// Follows three acquisitions: the first finds no reserve and mints rt-1, a refill then stores
// rt-2, the second takes rt-2 without a request, and the third finds the slot empty again and has
// to mint.
TEST_F(RealtimeTokenTest, TheFirstAcquisitionMintsAndRefillsTheSecondTakesTheReserve) {
  prepare_broker();
  // Copied now to check the authorization header and, at the end, that the capability appears in
  // no log line.
  const std::string capability = *gateway_->current()->sorvane_capability;
  shelltest::CapturedStdout out;

  auto first = rt::mint_elevenlabs_token(ctx(), timing());
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(*first, "rt-1");
  ASSERT_EQ(mints().size(), 1u);
  const auto request = mints()[0];
  EXPECT_TRUE(std::regex_match(request.header("idempotency-key").value_or(""), std::regex("mint-[0-9]+")));
  EXPECT_EQ(request.header("x-sorvane-platform"), "macos");
  EXPECT_EQ(request.header("authorization"), "Bearer " + capability);
  EXPECT_EQ(request.body, R"({"time_zone":"Europe/Paris"})");
  // The whole list is compared, so an extra, missing or reordered mark fails. The duration is
  // exactly 0 because the manual clock stands still during the mint.
  EXPECT_EQ(timing_, (std::vector<std::string>{"prewarm=miss", "prewarm_miss_reason=empty", "prewarm_miss",
                                               "token_request_start", "mint_target=cloudflare",
                                               "token_request_complete", "token_mint_ms=0", "token_mint_attempts=1"}));

  rt::refill_reserve_best_effort(ctx());
  // The refill runs in the background. The stored token and the log line are waited for
  // separately, since seeing one does not prove that the other is there yet.
  ASSERT_TRUE(eventually([&] { return gateway_->reserve().has_value(); }));
  ASSERT_TRUE(eventually([&] { return out.text().find("[Prewarm] refill succeeded elapsed_ms=") != std::string::npos; }));

  // Becomes the reserve's age, exactly 1500 ms, as nothing else moves the clock.
  clock_->advance(1500ms);
  timing_.clear();
  auto second = rt::mint_elevenlabs_token(ctx(), timing());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "rt-2");
  EXPECT_EQ(mints().size(), 2u);  // the refill's; the second acquisition made none
  EXPECT_EQ(timing_, (std::vector<std::string>{"prewarm=hit", "prewarm_age_ms=1500", "prewarm_hit"}));

  const std::string text = out.text();
  EXPECT_NE(text.find("[Prewarm] miss reason=empty"), std::string::npos);
  EXPECT_NE(text.find("[Cloudflare] mint_elevenlabs_token request starting"), std::string::npos);
  EXPECT_NE(text.find("[Cloudflare] mint_elevenlabs_token succeeded elapsed_ms=0 attempt=1 source=cold"), std::string::npos);
  EXPECT_NE(text.find("[Prewarm] hit age_ms=1500"), std::string::npos);
  EXPECT_EQ(text.find("rt-1"), std::string::npos);  // no token in any line
  EXPECT_EQ(text.find(capability), std::string::npos);

  // Without a readable time zone the body says UTC (here through the pool).
  zone_ = std::nullopt;
  // A promise cannot be copied, so the callback shares it through a pointer and stays copyable
  // itself.
  auto done = std::make_shared<std::promise<common::Result<std::string>>>();
  auto answer = done->get_future();
  rt::mint_elevenlabs_token_async(ctx(), {}, [done](common::Result<std::string> r) { done->set_value(std::move(r)); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(answer.get().ok());
  EXPECT_EQ(mints().back().body, R"({"time_zone":"UTC"})");
}

// Asks for three refills while the first is held at the server, so the other two meet a refill
// that is certainly still running. One recorded mint at the end shows that they sent nothing.
TEST_F(RealtimeTokenTest, OnlyOneRefillRunsPerGeneration) {
  install_functions();
  cloud_.server().enqueue("POST", FUNCTION_PATH, testkit::ScriptedReply::json(200, {{"token", "slow"}}));
  {
    // The first refill's reply waits until the other two have been asked for.
    testkit::HeldReplies held(cloud_.server(), FUNCTION_PATH, 1);
    for (int i = 0; i < 3; ++i) rt::refill_reserve_best_effort(ctx());
    ASSERT_TRUE(held.wait_held(1));
  }
  ASSERT_TRUE(eventually([&] { return gateway_->reserve().has_value(); }));
  // Claiming works only after the running refill has given up its claim, so this polls for its
  // end. The poll stops at its first success and thus holds the claim itself, which must be given
  // back below or later refills of this generation would be turned away.
  ASSERT_TRUE(eventually([&] { return gateway_->claim_refill(gateway_->current()->generation); }));  // the refill ended
  gateway_->end_refill(gateway_->current()->generation);
  EXPECT_EQ(mints().size(), 1u);
  EXPECT_EQ(gateway_->reserve()->token, "slow");

  // A fresh reserve needs no mint; a user-less configuration's mint is never kept.
  EXPECT_EQ(rt::run_refill(ctx(), *gateway_->current()), "already_fresh");
  EXPECT_EQ(mints().size(), 1u);
  install_functions(std::nullopt);
  // The outcome reports the mint, not the storing: it says "succeeded" although the token is
  // dropped for want of a user to bind it to.
  EXPECT_EQ(rt::run_refill(ctx(), *gateway_->current()), "succeeded");
  EXPECT_FALSE(gateway_->reserve());
  EXPECT_EQ(std::get<std::string>(rt::consume_reserve(ctx(), *gateway_->current())), "empty");
}

// A capability with less than 60 s left is refreshed before minting: 60 does not start a refresh,
// 59 does. If no new one arrives within 6 s the old one is used while it is still valid, 59 - 6 =
// 53 s here, and one that has already passed ends the mint with capability_expired.
TEST_F(RealtimeTokenTest, AnExpiringCapabilityIsRefreshedFirstAndAnExpiredOneIsNotMinted) {
  struct Row {
    const char* name;
    int64_t expires_in;     // the configuration's expiresAt - now
    bool refresh_started;
    std::string want;       // the token or the error
  };
  const Row rows[] = {
      {"60 s ahead: no refresh", 60, false, "rt-"},
      {"59 s ahead: refresh, none within 6 s, still valid", 59, true, "rt-"},
      {"passed: refresh, none within 6 s", -1, true, "capability_expired"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    cloud_.accept_capability("cap-old");
    AccountGateConfig config;
    config.native_broker = true;
    config.user_id = ALICE;
    config.sorvane_api_url = cloud_.maker_url();
    config.sorvane_capability = "cap-old";
    // Taken from the current manual time, because the 59 s row has moved the clock by 6 s before
    // the next row runs.
    config.expires_at = account::unix_seconds(clock_->now()) + row.expires_in;
    gateway_->update(config);
    preparations_ = 0;
    testkit::CapturedStderr err;
    // Runs on its own thread because the mint waits on the manual clock, which only this thread
    // advances.
    auto run = std::async(std::launch::async, [this] { return rt::mint_elevenlabs_token(ctx(), timing()); });
    if (row.refresh_started) {
      // The clock moves only once the refresh has been asked for. Moved earlier, the 6 s could be
      // gone before the mint had begun to wait.
      ASSERT_TRUE(eventually([&] { return preparations_.load() == 1; }));
      clock_->advance(6s);
    }
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    auto got = run.get();
    EXPECT_EQ(preparations_.load(), row.refresh_started ? 1 : 0);
    // "rt-" marks a row that must end with a token; its number depends on earlier mints and is not
    // compared.
    if (row.want == "rt-") {
      ASSERT_TRUE(got.ok()) << got.error().code;
      continue;
    }
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, row.want);
    EXPECT_NE(err.text().find("[AccountGate] mint skipped reason=capability_expired"), std::string::npos);
    EXPECT_EQ(events().back(), gate_message("Could not mint an ElevenLabs token with your Sorvane account: "
                                            "capability_expired"));
  }
}

TEST_F(RealtimeTokenTest, ARefusedMintGetsANewCredentialAndRetriesOnceWithANewKey) {
  struct Row {
    const char* name;
    bool broker;
    int refusal;
  };
  for (const Row row : {Row{"maker API, 401", true, 401}, Row{"maker API, 403", true, 403},
                        Row{"cloud function, 401", false, 401}}) {
    SCOPED_TRACE(row.name);
    // mints() must hold only this row's two attempts, as the checks below index them as first and
    // second.
    cloud_.server().clear_requests();
    if (row.broker) {
      // The refused capability is still in the sign-in state's cache: the
      // retry works only because the refusal drops it first.
      prepare_broker();
      prepare_on_request_ = true;
      cloud_.server().enqueue("POST", MINT_PATH, testkit::ScriptedReply::json(row.refusal, {{"reason", "bad_capability"}}));
    } else {
      install_functions(ALICE, "access-1");
      // Plays the part of the sign-in side: the cloud learns the new key before the configuration
      // carrying it is installed, so the retry cannot arrive with a key the cloud does not know
      // yet.
      hand_off_ = [this] {
        cloud_.set_function_keys("anon-key", "access-2");
        install_functions(ALICE, "access-2");
      };
      cloud_.server().enqueue("POST", FUNCTION_PATH, testkit::ScriptedReply::json(row.refusal, {{"message", "Invalid JWT"}}));
    }
    // Counted after prepare_broker(), which has a capability issued itself, so that the difference
    // shows only what the refusal caused.
    const size_t issued = service_.issued_capabilities().size();
    shelltest::CapturedStdout out;
    auto run = std::async(std::launch::async, [this] { return rt::mint_elevenlabs_token(ctx(), timing()); });
    // Nobody moves the clock here, so only a new credential ends the wait. Should none arrive,
    // run.get() would block for good; the 60 s jump passes both the 6 s wait and the 30 s limit
    // and turns a hang into a failure.
    if (run.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no new credential arrived";
      clock_->advance(60s);  // lets the waits end
    }
    auto got = run.get();
    ASSERT_TRUE(got.ok()) << got.error().code;
    auto seen = mints();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].header("authorization"), seen[1].header("authorization"));
    // The maker API gets an idempotency key, which must change with the attempt, while the cloud
    // function is sent none.
    if (row.broker) {
      EXPECT_NE(seen[0].header("idempotency-key"), seen[1].header("idempotency-key"));
      EXPECT_EQ(service_.issued_capabilities().size(), issued + 1);  // a new one, not the cached one
    } else {
      EXPECT_FALSE(seen[0].header("idempotency-key"));
    }
    EXPECT_NE(out.text().find("attempt=2 source=cold"), std::string::npos);
    EXPECT_NE(out.text().find("[AccountGate] access token refresh succeeded elapsed_ms="), std::string::npos);
    gateway_->clear();
    prepare_on_request_ = false;
    hand_off_ = nullptr;
  }
}

TEST_F(RealtimeTokenTest, FailedMintsEndWithTheirReasonAndOneMessage) {
  struct Row {
    const char* name;
    int status;
    json body;
    std::string want;
    bool message;  // "account-gate-message" sent
  };
  // The first field present gives the reason, in the order of the rows: the first body offers "r",
  // "c" and "m" and ends as "r". With no usable field the status is put into the code, 503 giving
  // mint_failed_503. The last two rows are failures despite status 200, and the empty token is the
  // one case that sends no message.
  const Row rows[] = {
      {"reason wins", 500, {{"reason", "r"}, {"error", {{"code", "c"}, {"message", "m"}}}}, "r", true},
      {"then the error's code", 500, {{"error", {{"code", "c"}, {"message", "m"}}}, {"detail", "d"}}, "c", true},
      {"then its message", 500, {{"error", {{"message", "m"}}}}, "m", true},
      {"a text error", 429, {{"error", "slow_down"}}, "slow_down", true},
      {"then the detail", 403, {{"detail", "d"}}, "d", true},
      {"nothing: the status", 503, json::object(), "mint_failed_503", true},
      {"an empty token", 200, {{"token", ""}}, "mint_elevenlabs_token returned no token", false},
      {"an error that is a number", 200, {{"error", 5}},
       "data did not match any variant of untagged enum MintErrorField", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    install_functions();
    gateway_->set_reserve(std::nullopt);
    // Recorded events add up over the rows, so each row compares against the count before it.
    const size_t before = events().size();
    cloud_.server().enqueue("POST", FUNCTION_PATH, testkit::ScriptedReply::json(row.status, row.body));
    if (row.status == 403) {
      // A refusal asks for a new credential; none comes within 6 s.
      auto run = std::async(std::launch::async, [this] { return rt::mint_elevenlabs_token(ctx()); });
      // The counter is not reset between rows, so "greater than 0" proves a new request only
      // because a single row is refused. With no replacement credential, the reason from that
      // first refusal is what the mint reports.
      ASSERT_TRUE(eventually([&] { return hand_offs_.load() > 0; }));
      clock_->advance(6s);
      ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
      auto got = run.get();
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().code, row.want);
    } else {
      auto got = rt::mint_elevenlabs_token(ctx());
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().code, row.want);
    }
    const auto seen = events();
    ASSERT_EQ(seen.size(), before + (row.message ? 1 : 0));
    if (row.message) {
      EXPECT_EQ(seen.back(), gate_message("Could not mint an ElevenLabs token with your Sorvane account: " + row.want));
    }
  }

  // The refill words an empty failure by its status.
  install_functions();
  gateway_->set_reserve(std::nullopt);
  cloud_.server().enqueue("POST", FUNCTION_PATH, testkit::ScriptedReply::json(503, json::object()));
  testkit::CapturedStderr err;
  // The same empty 503 reply that a mint calls mint_failed_503 is http_503 here, both in the
  // returned outcome and in the log.
  EXPECT_EQ(rt::run_refill(ctx(), *gateway_->current()), "http_503");
  EXPECT_NE(err.text().find("[Prewarm] refill failed reason=http_503"), std::string::npos);

  // Signed out: nothing is sent.
  gateway_->clear();
  auto got = rt::mint_elevenlabs_token(ctx());
  EXPECT_EQ(got.error().code, "signed_out");
  EXPECT_EQ(events().back(), R"(account-gate-message {"reason":"signed_out","message":"Sign in to Sorvane before dictating."})");
}

TEST_F(RealtimeTokenTest, AMintGivesUpAfterThirtySecondsAndAChangedSessionWins) {
  install_functions();
  auto slow = testkit::ScriptedReply::json(200, {{"token", "late"}});
  // Longer than the 30 s limit, so the reply cannot be what ends the mint.
  slow.delay = 60s;
  cloud_.server().enqueue("POST", FUNCTION_PATH, slow);
  auto run = std::async(std::launch::async, [this] { return rt::mint_elevenlabs_token(ctx()); });
  // The request must be under way before the clock moves, so that the 29 s and then the last 1 s
  // count against this mint.
  ASSERT_TRUE(cloud_.server().wait_for_requests(1, 10s));
  clock_->advance(29s);
  // Not yet: the call looks at its limit every 50 ms, six times in this wait.
  EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
  clock_->advance(1s);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);  // the mint is abandoned within a second
  auto got = run.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "timeout");

  // A new user while the mint is under way: the token is not used.
  cloud_.server().clear_requests();
  cloud_.server().enqueue("POST", FUNCTION_PATH, testkit::ScriptedReply::json(200, {{"token", "for-alice"}}));
  testkit::HeldReplies held(cloud_.server(), FUNCTION_PATH, 1);
  auto run2 = std::async(std::launch::async, [this] { return rt::mint_elevenlabs_token(ctx()); });
  // Once the reply is held, the mint is known to have left with the first user's configuration.
  // Only then is the other user installed, so the token comes back to a session that has been
  // replaced.
  ASSERT_TRUE(held.wait_held(1));
  install_functions(BOB);
  held.release();
  ASSERT_EQ(run2.wait_for(10s), std::future_status::ready);
  auto changed = run2.get();
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().code, "session_changed");
}

TEST_F(RealtimeTokenTest, AWaitForANewCredentialEndsWhenOneIsInstalled) {
  install_functions(ALICE, "access-1");
  // Installed from another thread while the waiter waits: the clock never moves,
  // so only the notification (or the re-read) can end the wait.
  std::thread installer;
  // The hand-off only starts the thread and returns, so the waiter and the installer really run
  // side by side. The thread object is declared outside because it must outlive the callback and
  // be joined after the wait.
  hand_off_ = [this, &installer] { installer = std::thread([this] { install_functions(ALICE, "access-2"); }); };
  auto fresh = rt::await_fresh_access_token(ctx(), "access-1", 6s);
  installer.join();
  EXPECT_EQ(fresh, "access-2");
  // Installed before the first read: found at once.
  hand_off_ = [this] { install_functions(ALICE, "access-3"); };
  // The second argument is the token already known to be bad: the wait looks for a different one,
  // so the access-2 still installed does not count.
  EXPECT_EQ(rt::await_fresh_access_token(ctx(), "access-2", 6s), "access-3");
}

// A leading colon and a zoneinfo directory in front of the name are both dropped, so each form
// yields the plain zone name. The variable is set anew for each row and put back when the row
// ends.
TEST(SystemTimeZoneTest, TzNamesTheZoneInEitherForm) {
  struct Row {
    const char* tz;
    const char* want;
  };
  for (const Row row : {Row{"Europe/Paris", "Europe/Paris"}, Row{":America/New_York", "America/New_York"},
                        Row{"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"}}) {
    testkit::ScopedEnv tz("TZ", row.tz);
    EXPECT_EQ(rt::system_time_zone(), row.want) << row.tz;
  }
}

}  // namespace
