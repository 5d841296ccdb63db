/*
 * Builds an already signed-in App for tests. The credential goes into the simulated keychain
 * before the session is read, and the session goes into the App's sign-in state before the gateway
 * is configured. If the read fails, only the keychain has changed.
 */
#include "support/signed_in.h"

#include <gtest/gtest.h>

#include <mutex>

#include "account/account_gate.h"
#include "account/native_auth.h"
#include "account/secure_store.h"
#include "account/session.h"

namespace testkit {

bool sign_in_broker(host::App& app, platform::sim::SimKeychain& keychain, AccountService& service, CloudApi& cloud,
                    const std::string& user_id, const std::string& capability) {
  const auto members = AccountService::session_members({.id = user_id});
  keychain.put(account::KEYCHAIN_SERVICE, account::KEYCHAIN_ACCOUNT, service.issue_credential(members));
  auto session = account::read_session(members);
  EXPECT_TRUE(session.ok());
  if (!session.ok()) return false;
  auto auth = app.state<account::NativeAuthState>();
  {
    std::lock_guard<std::mutex> lock(auth->control_lock);
    auth->control.session = *session;
  }
  // Called after the inner scope ends, so control_lock is not held while the gateway is updated.
  use_maker_api(app, cloud, user_id, capability);
  return true;
}

void use_maker_api(host::App& app, CloudApi& cloud, const std::string& user_id, const std::string& capability) {
  // The capability is accepted before the configuration that carries it takes effect.
  cloud.accept_capability(capability);
  account::account_gate::AccountGateConfig config;
  config.native_broker = true;
  config.user_id = user_id;
  config.sorvane_api_url = cloud.maker_url();
  config.sorvane_capability = capability;
  app.state<account::GatewayState>()->update(config);
}

}  // namespace testkit
