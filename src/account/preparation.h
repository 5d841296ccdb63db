// Dictation preparation: before the signed-in user dictates with cloud
// recognition, the cloud gateway must hold a valid capability for the maker
// API. Preparation fetches it (account/capability.h), checks it once more
// against the signed-in session, installs it as the gateway's broker
// configuration, announces who is signed in (an account change, delivered
// once the run holds no account lock), and schedules its own renewal for the
// capability's "refresh_after" instant.
//
//   // a command, on the blocking pool:
//   auto done = account::native_auth::prepare_dictation(&app, state, generation, settings);
//   // background (after a session query, a sign-in, the renewal timer):
//   account::native_auth::start_preparation(&app, state, generation);   // returns at once
//
// Single flight: at most one preparation or capability bootstrap runs per
// auth generation; others wait in arrival order (FifoGate). Every run has a
// budget (40 s) that covers the wait for the gate; when it runs out the run
// stops where it stands (a request in flight is abandoned within a second),
// the gate is released, nothing is installed, and the answer is
// "native_auth_unavailable" with the line
//   [ts] [native-auth] operation=preparation status=none code=budget_timeout
//
// Blocking functions run on the blocking pool. `app` may be null (nothing is
// told to an application; tests). Lock order: the gate, then storage_lock,
// then control_lock; the commit installs into the gateway and queues the
// account change while holding control_lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "account/capability.h"
#include "account/deadline.h"
#include "account/fifo_gate.h"
#include "account/service_client.h"
#include "common/result.h"

namespace host {
class App;
}

namespace account {
class NativeAuthState;
}

namespace account::native_auth {

struct PreparationSettings {
  ServiceSettings service;                      // the account service
  std::string maker_api_url;                    // the maker API's base address given to the gateway
  std::chrono::milliseconds budget{40000};      // per run, the wait for the gate included

  // config::endpoints() for both addresses, the 40 s budget.
  static PreparationSettings configured();
};

// The gate of `generation`: "login_cancelled" when the auth generation moved
// on. A new gate is made the first time a generation other than the slot's
// asks while it is current.
common::Result<std::shared_ptr<FifoGate>> preparation_gate(NativeAuthState& state, uint64_t generation);

// Runs `body` holding the gate of `generation`: DEADLINE_PASSED when the
// deadline passed while waiting (the body did not run), "login_cancelled"
// when the generation moved on meanwhile; otherwise the body's result.
common::Status with_preparation(NativeAuthState& state, uint64_t generation, Deadline deadline,
                                const std::function<common::Status()>& body);

// Fetch, check and install (holding the gate): the capability, its times, the
// commit (login_cancelled unless control still holds the same user at the
// capability's generation), then the renewal. The account change it queues is
// delivered by the caller once the gate is released (prepare_dictation does).
common::Status prepare_gate(host::App* app, const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                            const PreparationSettings& settings, Deadline deadline);

// One whole run within the budget; writes the trace line
// "operation=prepare_dictation status=- code=<ok|code> ms=<elapsed>".
common::Status prepare_dictation(host::App* app, const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                                 const PreparationSettings& settings);

// The capability under the gate and the budget, without installing it or
// scheduling a renewal (native_auth_capability_bootstrap).
common::Result<Capability> capability_bootstrap(const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                                                const PreparationSettings& settings);

// prepare_dictation on the blocking pool; a failure is only logged
// ("[ts] [native-auth] dictation preparation failed: <code>"). Returns at once.
void start_preparation(host::App* app, std::shared_ptr<NativeAuthState> state, uint64_t generation,
                       PreparationSettings settings = PreparationSettings::configured());

// Schedules the renewal: after "refresh_after" - now whole seconds (60 s when
// that is under 61 s), by the state's clock, start_preparation runs again,
// unless a later scheduling or a change of auth generation superseded it.
// Nothing when "refresh_after" does not parse.
void schedule_refresh(host::App* app, const std::shared_ptr<NativeAuthState>& state, uint64_t generation,
                      const Capability& capability, const PreparationSettings& settings);

// A background preparation for the current auth generation (the gateway asks
// for it when it needs a new credential).
void refresh_in_background(host::App& app);

}  // namespace account::native_auth
