// The simulated desktop the account tests of one process share, and its
// keychain and browser opener as the shared handles a sign-in state takes.
//
//   accounttest::reset_sim();                                  // a fresh desktop
//   account::NativeAuthState state(accounttest::sim_keychain(), std::make_shared<testkit::ManualClock>());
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
inline void reset_sim() {
  test_desktop() = testkit::sim_desktop();
}
inline platform::sim::SimDesktop& sim() { return testkit::sim(*test_desktop()); }
// Follows reset_sim: a sign-in state made before a reset reaches the new
// desktop's keychain, as it would reach the one keychain of a real run.
class CurrentKeychain final : public platform::Keychain {
 public:
  common::Result<std::optional<std::string>> find_generic_password(std::string_view service,
                                                                   std::string_view account) override {
    return test_desktop()->keychain().find_generic_password(service, account);
  }
  common::Status set_generic_password(std::string_view service, std::string_view account,
                                      std::string_view data) override {
    return test_desktop()->keychain().set_generic_password(service, account, data);
  }
  common::Status delete_generic_password(std::string_view service, std::string_view account) override {
    return test_desktop()->keychain().delete_generic_password(service, account);
  }
  std::string_view backend() const override { return test_desktop()->keychain().backend(); }
};
inline std::shared_ptr<platform::Keychain> sim_keychain() { return std::make_shared<CurrentKeychain>(); }
// The same for the browser opener.
class CurrentUrlOpener final : public platform::UrlOpener {
 public:
  common::Status open_url(std::string_view url) override { return test_desktop()->url_opener().open_url(url); }
};
inline std::shared_ptr<platform::UrlOpener> sim_url_opener() { return std::make_shared<CurrentUrlOpener>(); }

}  // namespace accounttest
