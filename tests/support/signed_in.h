// A signed-in broker user in an App under test, without a browser sign-in:
// the user's credential in the simulated keychain, the session known to the
// sign-in state, and a gateway configuration that reaches the loopback maker
// API with an accepted capability.
//
//   testkit::sign_in_broker(app, sim.keychain(), service, cloud, "user-alice");
#pragma once

#include <string>

#include "host/app.h"
#include "platform/sim/keychain_sim.h"
#include "support/account_service.h"
#include "support/cloud_api.h"

namespace testkit {

// Returns false (and records a test failure) when the session members cannot be read.
bool sign_in_broker(host::App& app, platform::sim::SimKeychain& keychain, AccountService& service, CloudApi& cloud,
                    const std::string& user_id, const std::string& capability = "cap-1");

// The gateway configured for the broker user `user_id` at the loopback maker
// API, with `capability` accepted there (the sign-in state is left alone).
void use_maker_api(host::App& app, CloudApi& cloud, const std::string& user_id, const std::string& capability);

}  // namespace testkit
