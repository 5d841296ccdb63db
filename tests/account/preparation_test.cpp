/*
 * Runs dictation preparation against a scripted account service, a real gateway and a clock that
 * moves only when a test advances it. A run waits for the gate, gets a capability from the service
 * or the cache, installs it in the gateway, announces the user and schedules its own renewal. To
 * reach the moments in between, the tests hold back the service's reply or hook a clock reading,
 * then change the session or let a budget run out. Work that continues on other threads has to be
 * awaited before anything is counted.
 */
#include "account/preparation.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "account/rfc3339.h"
#include "host/runtime_testing.h"
#include "shell/captured_stdout.h"
#include "signed_in_fixture.h"
#include "support/captured_stderr.h"
#include "support/captured_traces.h"

namespace {

using namespace std::chrono_literals;
using accounttest::ALICE;
using accounttest::BOB;
using testkit::ScriptedReply;
namespace gate = account::account_gate;
namespace na = account::native_auth;

// Expected expiry and refresh times are offsets from this start, which holds as long as the test
// has not advanced the clock.
constexpr int64_t T = testkit::ManualClock::DEFAULT_START_UNIX_S;
// Written without the time stamp, because has_line_ending strips the stamp before comparing.
const char* BUDGET_LINE = "[native-auth] operation=preparation status=none code=budget_timeout";

class PreparationTest : public accounttest::SignedInTest {
 protected:
  // The budget runs on the manual clock, so the default 10 s does not pass by itself however slow
  // the machine is. Generation 0 is the current one until a test calls move_auth_generation; after
  // that a run with the default is refused.
  common::Status prepare(std::chrono::milliseconds budget = 10s, uint64_t generation = 0) {
    return na::prepare_dictation(nullptr, state_, generation, settings(budget));
  }
  // Runs on its own thread so the test can act in the middle of it. Without launch::async the run
  // might be deferred until get(), and a test waiting for its request would wait in vain.
  std::future<common::Status> prepare_later(std::chrono::milliseconds budget = 10s) {
    return std::async(std::launch::async, [this, budget] { return prepare(budget); });
  }
  // Counts matching lines, not matches: a line that contains the part twice still counts once.
  static size_t count_lines(const auto& err, const std::string& part) {
    size_t n = 0;
    for (const auto& line : err.lines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // Stricter than its name: after a stamp such as "[12:34:56.789] " the rest of the line must
  // equal tail completely, so extra text in front of it fails as well.
  static bool has_line_ending(const auto& err, const std::string& tail) {
    static const std::regex STAMP(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] (.*)$)");
    for (const auto& line : err.lines()) {
      std::smatch m;
      if (std::regex_match(line, m, STAMP) && m[1].str() == tail) return true;
    }
    return false;
  }
  bool gate_free() { return !state_->preparation.gate->held(); }
};

TEST_F(PreparationTest, InstallsTheBrokerConfigurationAndAnnouncesTheUser) {
  sign_in();
  testkit::CapturedTraces err;
  shelltest::CapturedStdout out;
  auto done = prepare();
  ASSERT_TRUE(done.ok()) << done.error().code;

  auto config = gateway_->current();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->native_broker);
  EXPECT_EQ(config->user_id, ALICE);
  EXPECT_EQ(config->sorvane_api_url, cloud_.maker_url());
  EXPECT_EQ(config->sorvane_capability, service_.issued_capabilities().at(0));
  EXPECT_EQ(config->expires_at, T + 3600);
  // A broker configuration carries the capability instead of these three, so none of them may be
  // set.
  EXPECT_FALSE(config->supabase_url || config->anon_key || config->access_token);
  EXPECT_EQ(gateway_->user_id(), ALICE);
  // Announced once, after the run let go of its locks (the engine's hook hears it).
  EXPECT_EQ(announced(), (std::vector<std::optional<std::string>>{ALICE}));

  EXPECT_EQ(count_lines(err, "[native-auth] operation=capability status=200 code=ok ms="), 1u);
  EXPECT_EQ(count_lines(err, "[native-auth] operation=prepare_dictation status=- code=ok ms="), 1u);
  EXPECT_NE(out.text().find("[AccountGate] config updated mint_target=Cloudflare api_url=" + cloud_.maker_url() +
                            " capability=present"),
            std::string::npos);
  // The renewal is due at "refresh_after" (3,000 s after issue).
  EXPECT_EQ(clock_->delays(), std::vector<std::chrono::seconds>{3000s});
  // The routed calls now carry the capability the service issued.
  auto reply = gateway_->invoke_command_json(nullptr, {{"instruction", "x"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(cloud_.server().requests().at(0).header("authorization"), "Bearer " + *config->sorvane_capability);
}

TEST_F(PreparationTest, TwoPreparationsAtOnceMakeOneCapabilityRequestAndOneEffectiveRenewal) {
  sign_in();
  hold_session();
  shelltest::CapturedStdout out;
  testkit::HeldReplies held(service_.server(), "/api/capability", 1);
  auto first = prepare_later();
  ASSERT_TRUE(held.wait_held(1));
  // The second waits for the first at the gate while the first's reply is on its way.
  auto second = prepare_later();
  ASSERT_TRUE(eventually([&] { return state_->preparation.gate->waiting() == 1; }));
  held.release();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(capability_requests(), 1u);
  // Installed twice, with the same capability and generation.
  size_t updates = 0;
  // Each search starts one character after the last hit; starting at the hit itself would find it
  // again without end.
  for (size_t at = out.text().find("config updated"); at != std::string::npos; at = out.text().find("config updated", at + 1)) {
    ++updates;
  }
  EXPECT_EQ(updates, 2u);
  // Both runs scheduled a renewal, the second one too although it was served from the cache.
  EXPECT_EQ(clock_->delays().size(), 2u);

  // Only the later renewal acts: one more preparation, one more request.
  service_.set_capability_terms({});
  // Capturing starts only now, so the traces of the first two runs are not in the count.
  testkit::CapturedTraces err;
  // Both renewals are due at 3,000 s and fire in this one step, so the test really offers two
  // chances to act.
  clock_->advance(3000s);
  ASSERT_TRUE(eventually([&] { return count_lines(err, "operation=prepare_dictation") >= 1; }));
  // One finished run does not prove that no second follows. Only when the background work has
  // settled do the exact counts below mean anything.
  ASSERT_TRUE(host::runtime::wait_settled_for_tests(10s));
  EXPECT_EQ(count_lines(err, "operation=prepare_dictation"), 1u) << err.text();
  EXPECT_EQ(capability_requests(), 2u);
}

TEST_F(PreparationTest, TheRenewalRunsAtRefreshAfterButNeverSoonerThanSixtySeconds) {
  struct Row {
    const char* name;
    int64_t server_offset_s;  // the service's clock against ours
    int64_t refresh_after_s;  // after server_time
    int64_t want_delay_s;
  };
  // The delay is server offset plus refresh_after, measured on our clock and raised to at least 60
  // s: 0 + 61 stays 61, 0 + 30 becomes 60, -30 + 30 = 0 and -30 + 20 = -10 both become 60, and
  // 3000 stays as it is.
  const Row rows[] = {
      {"61 s ahead", 0, 61, 61},
      {"30 s ahead", 0, 30, 60},
      {"exactly now", -30, 30, 60},
      {"in the past", -30, 20, 60},
      {"an hour less ten minutes ahead", 0, 3000, 3000},
  };
  sign_in();
  for (const auto& row : rows) {
    {
      // Without dropping the cached capability, later rows would be served the first row's and
      // their own terms would never be asked for.
      std::lock_guard<std::mutex> lock(state_->control_lock);
      state_->control.capability.reset();
    }
    service_.set_capability_terms({.server_time_offset_s = row.server_offset_s, .refresh_after_s = row.refresh_after_s});
    // delays keeps growing over the rows, so each row checks that it added exactly one entry and
    // looks at the last.
    const size_t before = clock_->delays().size();
    ASSERT_TRUE(prepare().ok()) << row.name;
    ASSERT_EQ(clock_->delays().size(), before + 1) << row.name;
    EXPECT_EQ(clock_->delays().back(), std::chrono::seconds(row.want_delay_s)) << row.name;
  }
}

TEST_F(PreparationTest, TheRenewalFetchesANewCapabilityAtTheRefreshInstant) {
  sign_in();
  // 61 s lies just above the 60 s minimum, so the value itself sets the delay and a step of 60 s
  // plus one of 1 s lands on either side of it.
  service_.set_capability_terms({.refresh_after_s = 61});
  ASSERT_TRUE(prepare().ok());
  ASSERT_EQ(capability_requests(), 1u);
  const auto first_token = gateway_->current()->sorvane_capability;

  clock_->advance(60s);
  EXPECT_EQ(clock_->pending(), 1u);  // not yet due
  EXPECT_EQ(capability_requests(), 1u);

  clock_->advance(1s);
  EXPECT_EQ(clock_->pending(), 0u);
  // Advancing the clock only starts the renewal; its request and install happen in the background,
  // so the new token is polled for.
  ASSERT_TRUE(eventually([&] { return gateway_->current() && gateway_->current()->sorvane_capability != first_token; }));
  EXPECT_EQ(capability_requests(), 2u);
  // The new capability schedules the next renewal in turn.
  ASSERT_TRUE(eventually([&] { return clock_->pending() == 1; }));
}

TEST_F(PreparationTest, ARenewalAfterASignOutDoesNothing) {
  sign_in();
  ASSERT_TRUE(prepare().ok());
  // The renewal was scheduled for the earlier generation. Its timer still fires, as the empty
  // pending count shows, but it must not lead to a request.
  move_auth_generation();
  clock_->advance(3000s);
  EXPECT_EQ(clock_->pending(), 0u);
  // Without this wait, a request still on its way would be missed and the count below would pass
  // too early.
  ASSERT_TRUE(host::runtime::wait_settled_for_tests(10s));
  EXPECT_EQ(capability_requests(), 1u);
}

TEST_F(PreparationTest, TheBudgetDropsAStuckRunAndFreesTheGate) {
  sign_in();
  hold_session();
  // The reply never comes while the run lasts; the budget runs out on the App's clock.
  testkit::HeldReplies stuck(service_.server(), "/api/capability", 1);
  testkit::CapturedTraces err;
  auto run = prepare_later(500ms);
  // The clock may move only once the request has reached the service; otherwise the budget could
  // end before the transfer that this test is about.
  ASSERT_TRUE(stuck.wait_held(1));
  clock_->advance(500ms);
  // The budget's end is seen within the transfer's polling interval.
  ASSERT_EQ(run.wait_for(4s), std::future_status::ready);
  auto done = run.get();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "native_auth_unavailable");
  EXPECT_TRUE(has_line_ending(err, BUDGET_LINE)) << err.text();
  EXPECT_EQ(count_lines(err, "[native-auth] operation=prepare_dictation status=- code=native_auth_unavailable ms="), 1u);
  // The abandoned request wrote no trace of its own.
  EXPECT_EQ(count_lines(err, "operation=capability"), 0u) << err.text();
  EXPECT_TRUE(gate_free());
  EXPECT_FALSE(gateway_->current());
  EXPECT_TRUE(clock_->delays().empty());

  // The next run gets the gate at once and succeeds.
  auto next = prepare(5s);
  ASSERT_TRUE(next.ok()) << next.error().code;
  EXPECT_EQ(gateway_->user_id(), ALICE);
}

TEST_F(PreparationTest, AWaiterWhoseBudgetRunsOutAtTheGateHasNotRunAndTheHolderIsUnaffected) {
  sign_in();
  hold_session();
  testkit::HeldReplies held(service_.server(), "/api/capability", 1);
  auto holder = prepare_later(10s);
  ASSERT_TRUE(held.wait_held(1));

  testkit::CapturedTraces err;
  auto waiting = prepare_later(200ms);
  // The clock must not move before the second run is at the gate. A budget that began after the
  // step would still have its full 200 ms and never run out.
  ASSERT_TRUE(eventually([&] { return state_->preparation.gate->waiting() == 1; }));
  // Both budgets use this clock: 200 ms ends the waiter's, while the holder still has 9.8 s of its
  // 10 s.
  clock_->advance(200ms);
  ASSERT_EQ(waiting.wait_for(4s), std::future_status::ready);
  auto waiter = waiting.get();
  EXPECT_EQ(holder.wait_for(0s), std::future_status::timeout);  // the waiter answered first
  held.release();
  ASSERT_FALSE(waiter.ok());
  EXPECT_EQ(waiter.error().code, "native_auth_unavailable");
  EXPECT_TRUE(has_line_ending(err, BUDGET_LINE));

  ASSERT_EQ(holder.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(holder.get().ok());
  // The one request is the holder's, so the waiter gave up without asking the service.
  EXPECT_EQ(capability_requests(), 1u);
  EXPECT_EQ(clock_->delays().size(), 1u);  // only the holder scheduled a renewal
}

TEST_F(PreparationTest, ASignOutCancelsTheRunAndTheOneWaitingForTheGate) {
  sign_in();
  hold_session();
  testkit::HeldReplies held(service_.server(), "/api/capability", 1);
  auto holder = prepare_later();
  ASSERT_TRUE(held.wait_held(1));
  auto waiter = prepare_later();
  ASSERT_TRUE(eventually([&] { return state_->preparation.gate->waiting() == 1; }));
  // At this point one run is waiting for its reply and the other for the gate. The generation
  // moves before the reply is released, so both find it changed when they go on.
  move_auth_generation();
  held.release();
  ASSERT_EQ(holder.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(holder.get().error().code, "login_cancelled");
  EXPECT_EQ(waiter.get().error().code, "login_cancelled");
  // The waiter got its turn at the gate after the sign-out and still sent no request of its own.
  EXPECT_EQ(capability_requests(), 1u);
  EXPECT_FALSE(gateway_->current());

  // Asked for the old generation after the sign-out: refused at once.
  auto late = prepare(10s, /*generation=*/0);
  EXPECT_EQ(late.error().code, "login_cancelled");
  EXPECT_EQ(capability_requests(), 1u);
}

TEST_F(PreparationTest, AnotherUserArrivingDuringTheFetchLeavesTheGatewayUntouched) {
  sign_in();
  hold_session();
  gate::AccountGateConfig bobs;
  bobs.native_broker = true;
  bobs.user_id = BOB;
  bobs.sorvane_api_url = "https://api.example";
  bobs.sorvane_capability = "bob-capability";
  // Bob's configuration is in place beforehand, so the checks below notice a run for Alice that
  // overwrites it as well as one that clears it.
  gateway_->update(bobs);
  auto done = overtaken("/api/capability", [this] { hold_session(BOB, 1); }, [this] { return prepare(); });
  EXPECT_EQ(done.error().code, "login_cancelled");
  EXPECT_EQ(gateway_->user_id(), BOB);
  EXPECT_EQ(gateway_->current()->sorvane_capability, "bob-capability");
  EXPECT_TRUE(clock_->delays().empty());
}

// The hand-moved clock, running a step once at the first reading taken while
// nobody holds control_lock: in a preparation served from the cache, that is
// the reading between fetching the capability and installing it.
class SteppingClock : public testkit::ManualClock {
 public:
  // Takes the address of the fixture's pointer, not the state, because the clock has to exist
  // before the state that is built on it. The pointer is followed at each check and so reaches the
  // state in use by then.
  explicit SteppingClock(std::shared_ptr<account::NativeAuthState>* state) : state_(state) {}
  void step_once(std::function<void()> step) {
    std::lock_guard<std::mutex> lock(mu_);
    step_ = std::move(step);
  }
  std::chrono::system_clock::time_point now() const override {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The lock is probed only while a step is armed, so other readings cost nothing extra. The
      // step is moved out and cleared under mu_, which makes it run once even if several threads
      // read the clock.
      if (step_ && control_free()) {
        step = std::move(step_);
        step_ = nullptr;
      }
    }
    // Runs after mu_ is released, since the step may itself read the clock and come back into
    // now(). By then step_ is empty, so it cannot start itself again.
    if (step) step();
    return ManualClock::now();
  }

 private:
  bool control_free() const {
    auto state = *state_;
    // The probe needs a thread of its own: the caller of now() may hold control_lock, and try_lock
    // on a std::mutex the same thread already owns is undefined. get() waits for the answer, and
    // the probe's lock is gone by then.
    return std::async(std::launch::async, [&state] {
             std::unique_lock<std::mutex> lock(state->control_lock, std::try_to_lock);
             return lock.owns_lock();
           }).get();
  }
  std::shared_ptr<account::NativeAuthState>* state_;
  mutable std::mutex mu_;
  mutable std::function<void()> step_;
};

TEST_F(PreparationTest, AChangeOfSessionBetweenTheFetchAndTheInstallInstallsNothing) {
  struct Row {
    const char* name;
    std::function<void()> change;
  };
  // Each row changes one thing a run started from: the user, the session's generation or the auth
  // generation. Any one of them alone has to stop the install.
  const std::vector<Row> rows = {
      {"another user's session", [this] { hold_session(BOB, 1); }},
      {"a newer session generation", [this] { hold_session(ALICE, 2); }},
      {"a sign-out", [this] { move_auth_generation(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<SteppingClock>(&state_);
    // A new state for each row, so neither the moved generation nor the cached capability of the
    // row before carries over. The gateway is shared by the rows and is therefore cleared
    // separately.
    state_ = make_state(clock);
    gateway_->clear();
    sign_in();
    hold_session(ALICE, 1);
    // The first run fills the capability cache; the second is served from it.
    ASSERT_TRUE(na::prepare_dictation(nullptr, state_, state_->auth_generation.load(), settings()).ok());
    // Cleared again after the first run, so that a configuration found at the end can only come
    // from the second.
    gateway_->clear();
    const size_t announced_before = announced().size();
    // Armed only now, because the first run's clock readings would otherwise use the step up.
    clock->step_once(row.change);
    auto done = na::prepare_dictation(nullptr, state_, state_->auth_generation.load(), settings());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, "login_cancelled");
    EXPECT_FALSE(gateway_->current());
    EXPECT_EQ(announced().size(), announced_before);
  }
}

TEST_F(PreparationTest, AFailedRunLeavesTheGatewayAndSchedulesNothing) {
  sign_in();
  // Replaces the service's normal answer to the next capability request; the error code in its
  // body is what the caller gets back.
  service_.server().enqueue("POST", "/api/capability", ScriptedReply::json(403, {{"error", "account_forbidden"}}));
  auto done = prepare();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "account_forbidden");
  EXPECT_FALSE(gateway_->current());
  EXPECT_TRUE(clock_->delays().empty());
  EXPECT_TRUE(announced().empty());
}

TEST_F(PreparationTest, ABackgroundPreparationOnlyLogsItsFailure) {
  testkit::CapturedStderr err;
  // Returns no result, so the log line is the only sign of the failure, and it is polled for
  // because the run is in the background.
  na::start_preparation(nullptr, state_, 0, settings());  // nothing stored: reauth_required
  ASSERT_TRUE(eventually([&] {
    return has_line_ending(err, "[native-auth] dictation preparation failed: reauth_required");
  })) << err.text();
  // Without a stored credential the run ends before it contacts the service.
  EXPECT_EQ(service_.server().request_count(), 0u);
}

TEST_F(PreparationTest, TheBootstrapAnswersTheCapabilityWithoutInstallingIt) {
  sign_in();
  auto capability = na::capability_bootstrap(state_, 0, settings());
  ASSERT_TRUE(capability.ok()) << capability.error().code;
  EXPECT_EQ(capability->capability, service_.issued_capabilities().at(0));
  EXPECT_FALSE(gateway_->current());
  EXPECT_TRUE(clock_->delays().empty());
  EXPECT_TRUE(announced().empty());

  const auto page = account::capability_public_json(*capability);
  // Comparing the dumped text fixes the order of the fields and rules out additional ones, so the
  // capability itself cannot slip into what the page receives.
  EXPECT_EQ(page.dump(), nlohmann::ordered_json({{"version", 1},
                                                 {"session_generation", 1},
                                                 {"expires_at", account::format_rfc3339_utc(T + 3600)},
                                                 {"refresh_after", account::format_rfc3339_utc(T + 3000)},
                                                 {"server_time", account::format_rfc3339_utc(T)}})
                             .dump());

  // A preparation after it installs the same capability from the cache.
  ASSERT_TRUE(prepare().ok());
  EXPECT_EQ(capability_requests(), 1u);
  EXPECT_EQ(gateway_->current()->sorvane_capability, capability->capability);
}

TEST_F(PreparationTest, ARefusedCapabilityIsReplacedByTheNextPreparation) {
  sign_in();
  ASSERT_TRUE(prepare().ok());
  const auto refused = *gateway_->current()->sorvane_capability;
  ASSERT_TRUE(prepare().ok());
  // Shows that the cache would go on handing out the same token. Without this step, a new token at
  // the end could simply mean that nothing is cached.
  EXPECT_EQ(gateway_->current()->sorvane_capability, refused);  // the cache answered
  // The refused token is passed in and names the capability to drop from the cache; the result
  // says that it was dropped.
  ASSERT_TRUE(na::forget_capability(*state_, refused));
  ASSERT_TRUE(prepare().ok());
  EXPECT_NE(gateway_->current()->sorvane_capability, refused);
  // Three preparations made two requests: the first and the one after the token was forgotten.
  EXPECT_EQ(capability_requests(), 2u);
}

}  // namespace
