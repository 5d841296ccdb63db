// The simulated desktop the account tests of one process share, and its
// keychain as the shared handle a sign-in state takes.
//
//   accounttest::reset_sim();                                  // a fresh desktop
//   account::NativeAuthState state(accounttest::sim_keychain());
//   accounttest::sim().keychain().put(service, account, data);
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/keychain.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sim/keychain_sim.h"
#include "support/sim_desktop.h"

namespace accounttest {

inline std::shared_ptr<platform::Desktop>& test_desktop() {
  static std::shared_ptr<platform::Desktop> desktop = testkit::sim_desktop();
  return desktop;
}
inline void reset_sim() { test_desktop() = testkit::sim_desktop(); }
inline platform::sim::SimDesktop& sim() { return testkit::sim(*test_desktop()); }
inline std::shared_ptr<platform::Keychain> sim_keychain() { return test_desktop()->keychain_handle(); }

}  // namespace accounttest
