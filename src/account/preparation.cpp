/*
 * Fetches a capability for the signed-in user and installs it in the gateway, one run at a time
 * per auth generation. prepare_dictation sets a deadline, waits for the gate in with_preparation,
 * and has prepare_gate fetch, check and commit before arming a timer that starts the next run.
 * capability_bootstrap takes the same gate but only returns what it fetched. The account can
 * change during a wait, so the captured generation is compared again after the gate and under
 * control_lock before the install.
 */
#include "account/preparation.h"

#include <mutex>

#include "account/account_gate.h"
#include "account/codes.h"
#include "account/native_auth.h"
#include "account/rfc3339.h"
#include "common/log.h"
#include "host/dev_log.h"
#include "config/endpoints.h"
#include "host/app.h"
#include "host/runtime.h"

namespace account::native_auth {
namespace {

common::Error coded(const char* code) { return common::Error::code_only(code); }

// The renewal never runs sooner than this after its scheduling.
constexpr int64_t MIN_RENEWAL_DELAY_S = 60;
// In whole seconds the pair acts as a minimum of 60: a delay of 61 is kept, while 60, 59 or a
// negative one becomes 60.
constexpr int64_t RENEWAL_DELAY_FLOOR_BELOW_S = 61;

// The installing step of prepare_gate. No waiting point between taking and
// releasing control_lock, so a run that is dropped never leaves half a
// configuration behind.
common::Status commit_prepared_gate(NativeAuthState& state, uint64_t generation,
                                    const CapabilityGrant& grant, int64_t expires_at,
                                    const PreparationSettings& settings, const Deadline& deadline) {
  // auth_generation is raised only with this lock held, so no sign-in or sign-out can slip between
  // the checks below and the install.
  std::lock_guard<std::mutex> lock(state.control_lock);
  // Past the budget the run counts as dropped: it must not install anything.
  if (deadline.passed()) return coded(DEADLINE_PASSED);
  if (auto st = state.current(generation); !st) return st.take_error();
  const auto& held = state.control.session;
  // Comparing the user alone is not enough: the same user may by now hold a session of another
  // generation than the capability's, and that is refused too.
  if (!held || held->user.id != grant.session.user.id ||
      held->generation != grant.capability.session_generation) {
    return coded(codes::LOGIN_CANCELLED);
  }
  account_gate::AccountGateConfig config;
  config.native_broker = true;
  config.expires_at = expires_at;
  config.user_id = held->user.id;
  config.sorvane_api_url = settings.maker_api_url;
  config.sorvane_capability = grant.capability.capability;
  state.queue_account_change(ipc::AccountChange{held->user.id});
  state.gateway->update(std::move(config));
  return common::ok_status();
}

}  // namespace

PreparationSettings PreparationSettings::configured() {
  PreparationSettings s;
  s.service = ServiceSettings::configured();
  s.maker_api_url = config::endpoints().maker_api;
  return s;
}

common::Result<std::shared_ptr<FifoGate>> preparation_gate(NativeAuthState& state, uint64_t generation) {
  std::lock_guard<std::mutex> lock(state.preparation_lock);
  // Checked before the slot is touched, so a late caller cannot put an older generation back. With
  // the slot at 4 and the auth generation at 5, a run of 4 is refused and the first run of 5
  // replaces the gate.
  if (auto st = state.current(generation); !st) return st.take_error();
  if (state.preparation.generation != generation || !state.preparation.gate) {
    // Runs of the older generation keep their gate until they finish and fail.
    state.preparation.generation = generation;
    state.preparation.gate = std::make_shared<FifoGate>();
  }
  return state.preparation.gate;
}

common::Status with_preparation(NativeAuthState& state, uint64_t generation, Deadline deadline,
                                const std::function<common::Status()>& body) {
  auto gate = preparation_gate(state, generation);
  if (!gate) return gate.take_error();
  if (!(*gate)->acquire(deadline.time_limit())) return coded(DEADLINE_PASSED);
  FifoGateHold hold(**gate);
  // The generation may have moved on during the wait; without this second check the body would
  // still run for a superseded one.
  if (auto st = state.current(generation); !st) return st.take_error();
  return body();
}

common::Status prepare_gate(host::App* app, const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                            const PreparationSettings& settings, Deadline deadline) {
  auto grant = capability(*state, generation, settings.service, deadline);
  if (!grant) return grant.take_error();
  auto times = capability_times(grant->capability, grant->session, unix_seconds(state->clock->now()));
  if (!times) return times.take_error();
  if (auto st = commit_prepared_gate(*state, generation, *grant, times->expires_at, settings, deadline); !st) {
    return st;
  }
  // Reached only after a successful commit, so a failed run takes no new ticket and leaves an
  // earlier timer in force.
  schedule_refresh(app, state, generation, grant->capability, settings);
  return common::ok_status();
}

namespace {

// Turns the end of the budget into the answer the callers give for it.
common::Error budget_ran_out() {
  host::trace(host::TraceLevel::Warning, "native-auth", "operation=preparation status=none code=budget_timeout");
  return coded(codes::NATIVE_AUTH_UNAVAILABLE);
}

}  // namespace

common::Status prepare_dictation(host::App* app, const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                                 const PreparationSettings& settings) {
  const platform::Stopwatch start(state->clock.get());
  // Made before the gate is requested and shared by the later steps: with a 40 s budget, a run
  // that waits 15 s for the gate has 25 s left to fetch and commit.
  const Deadline deadline = Deadline::in(state->clock.get(), settings.budget);
  auto result = with_preparation(*state, generation, deadline,
                                 [&] { return prepare_gate(app, state, generation, settings, deadline); });
  // The engine hears who is signed in once the gate and every lock are free.
  state->deliver_account_changes();
  if (!result && result.error().code == DEADLINE_PASSED) result = budget_ran_out();
  trace("prepare_dictation", start, "-", result ? std::string_view("ok") : std::string_view(result.error().code));
  return result;
}

common::Result<Capability> capability_bootstrap(const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                                                const PreparationSettings& settings) {
  const Deadline deadline = Deadline::in(state->clock.get(), settings.budget);
  std::optional<Capability> fetched;
  auto result = with_preparation(*state, generation, deadline, [&]() -> common::Status {
    auto grant = capability(*state, generation, settings.service, deadline);
    if (!grant) return grant.take_error();
    fetched = std::move(grant->capability);
    return common::ok_status();
  });
  if (!result) {
    if (result.error().code == DEADLINE_PASSED) return budget_ran_out();
    return result.take_error();
  }
  // Filled whenever the result is ok, since with_preparation reports success only when the body
  // ran to its end.
  return std::move(*fetched);
}

void start_preparation(host::App* app, std::shared_ptr<NativeAuthState> state, uint64_t generation,
                       PreparationSettings settings) {
  // The task can run after this call has returned, so it owns its settings and a shared handle to
  // the state; `app` stays a plain pointer that keeps nothing alive.
  host::runtime::spawn_blocking([app, state = std::move(state), generation, settings = std::move(settings)] {
    auto result = prepare_dictation(app, state, generation, settings);
    if (!result) common::log_err("native-auth", "dictation preparation failed: " + result.error().code);
  });
}

void schedule_refresh(host::App* app, const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                      const Capability& capability, const PreparationSettings& settings) {
  const auto refresh_after = parse_rfc3339(capability.refresh_after);
  if (!refresh_after) return;
  // fetch_add returns the old value, hence the + 1: from 3 the counter becomes 4, and a waiting
  // timer with ticket 3 then stops. Taken after the parse, so an unreadable instant cancels no
  // earlier timer.
  const uint64_t ticket = state->refresh_ticket.fetch_add(1) + 1;
  int64_t delay = *refresh_after - unix_seconds(state->clock->now());
  if (delay < RENEWAL_DELAY_FLOOR_BELOW_S) delay = MIN_RENEWAL_DELAY_S;
  // The renewal holds the state weakly: a state that is gone has nothing to renew.
  std::weak_ptr<NativeAuthState> weak = state;
  state->clock->after(std::chrono::seconds(delay), [app, weak, ticket, generation, settings] {
    auto live = weak.lock();
    if (!live) return;
    // A later scheduling, a sign-in, a sign-out or a cancellation superseded it.
    if (live->refresh_ticket.load() != ticket || live->auth_generation.load() != generation) return;
    // A run can block for its whole budget, so it goes to the pool instead of occupying the timer
    // callback.
    start_preparation(app, live, generation, settings);
  });
}

void refresh_in_background(host::App& app) {
  auto state = app.state<NativeAuthState>();
  if (!state) return;
  // The generation is captured now, not when the task starts: a change in between ends the run
  // with login_cancelled.
  start_preparation(&app, state, state->auth_generation.load());
}

}  // namespace account::native_auth
