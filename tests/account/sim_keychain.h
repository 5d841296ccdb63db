// The process's simulated keychain as the shared handle a sign-in state takes
// (shared without ownership: the simulation outlives every test).
//
//   account::NativeAuthState state(accounttest::sim_keychain());
#pragma once

#include <memory>

#include "platform/keychain.h"
#include "platform/sim/keychain_sim.h"

namespace accounttest {

inline std::shared_ptr<platform::Keychain> sim_keychain() {
  return std::shared_ptr<platform::Keychain>(&platform::sim::keychain_sim(), [](platform::Keychain*) {});
}

}  // namespace accounttest
