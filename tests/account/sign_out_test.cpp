// Sign-out against the loopback account service: what it leaves behind (no
// credential, device id, gateway configuration, held session), what it
// announces to the other areas and tells the windows and the service, and a
// session query that arrives while it runs.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "account/account_gate_testing.h"
#include "account/codes.h"
#include "account/session_query.h"
#include "host/runtime_testing.h"
#include "sign_in_fixture.h"

namespace {

using namespace std::chrono_literals;
using accounttest::ALICE;

class SignOutTest : public accounttest::SignInTest {
 protected:
  // Everything a signed-in user leaves on this computer.
  std::string sign_in_fully() {
    const std::string credential = sign_in(ALICE);
    hold_session(ALICE);
    EXPECT_TRUE(state_->device_id().ok());
    {
      std::lock_guard<std::mutex> lock(state_->control_lock);
      state_->control.capability = account::CachedCapability{};
    }
    account::account_gate::testing::sign_in_as(*gateway_, std::string(ALICE));
    return credential;
  }

  common::Status logout() {
    return account::native_auth::logout(state_, sink(), settings().service);
  }
};

TEST_F(SignOutTest, LeavesNoCredentialDeviceIdOrHistoryAndRevokesAtTheService) {
  struct Row {
    const char* name;
    std::function<std::optional<std::string>()> arrange;  // the credential to revoke, if any
    std::string want_error;                                            // "" for null
    bool credential_stays = false;
  };
  const std::vector<Row> rows = {
      {"signed in", [this] { return std::optional<std::string>(sign_in_fully()); }, ""},
      {"no stored credential",
       [this] {
         sign_in_fully();
         EXPECT_TRUE(accounttest::sim().keychain().delete_generic_password(account::KEYCHAIN_SERVICE, account::KEYCHAIN_ACCOUNT));
         return std::optional<std::string>();
       },
       ""},
      {"signing out twice",
       [this] {
         const std::string first = sign_in_fully();
         EXPECT_TRUE(logout().ok());
         EXPECT_TRUE(eventually([&] { return service_.is_revoked(first); }));
         clear_events();
         service_.server().clear_requests();
         return std::optional<std::string>();
       },
       ""},
      {"the keychain refuses the clear",
       [this] {
         sign_in_fully();
         accounttest::sim().keychain().set_failing(platform::sim::KeychainOp::Delete, true);
         return std::optional<std::string>();
       },
       account::codes::SECURE_STORAGE_UNAVAILABLE, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    accounttest::reset_sim();
    service_.server().clear_requests();
    clear_events();
    const auto to_revoke = row.arrange();
    const size_t announced_before = announced().size();
    const auto stored_before = stored_credential();
    const uint64_t generation = state_->auth_generation.load();

    const auto answer = logout();
    if (row.want_error.empty()) {
      EXPECT_TRUE(answer.ok()) << answer.error().code;
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().code, row.want_error);
    }
    // Locally signed out whatever the keychain said.
    EXPECT_EQ(state_->auth_generation.load(), generation + 1);
    EXPECT_FALSE(held_session().has_value());
    EXPECT_FALSE(cached().has_value());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / account::DEVICE_ID_FILE));
    EXPECT_FALSE(gateway_->current().has_value());
    // The engine and the history hear it through the account change (one, with no user).
    const auto changes = announced();
    ASSERT_EQ(changes.size(), announced_before + 1);
    EXPECT_EQ(changes.back(), std::nullopt);
    EXPECT_EQ(events(), (std::vector<nlohmann::json>{
                            {{"attemptId", nullptr}, {"status", "signedOut"}, {"session", nullptr}, {"error", nullptr}}}));
    EXPECT_EQ(stored_credential(), row.credential_stays ? stored_before : std::nullopt);
    if (to_revoke) {
      EXPECT_TRUE(eventually([&] { return service_.is_revoked(*to_revoke); }));
    } else {
      // Revocation runs in the background: once nothing runs there, a wrong one would have been sent.
      ASSERT_TRUE(host::runtime::wait_settled_for_tests(10s));
      EXPECT_EQ(requests_to("POST", "/auth/logout"), 0u);
    }
  }
  // The next sign-in gets a new device id.
  accounttest::reset_sim();
  auto fresh = state_->device_id();
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(std::filesystem::exists(data_dir() / account::DEVICE_ID_FILE));
}

TEST_F(SignOutTest, EndsASignInThatWaitsForTheBrowser) {
  const std::string id = begin();
  auto address = opened_address();
  ASSERT_TRUE(address);
  ASSERT_TRUE(logout().ok());
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(finished().at(0), account::codes::LOGIN_CANCELLED);
  // Only the sign-out is announced: the ended attempt adds nothing.
  const auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["status"], "signedOut");
  EXPECT_TRUE(accounttest::refused(listener_of(*address)->port));
  // A new attempt can start at once.
  EXPECT_NE(begin(), id);
}

TEST_F(SignOutTest, ASessionQueryThatArrivesDuringTheSignOutFindsNothingStored) {
  sign_in_fully();
  // Whether a thread other than the signing-out one holds storage_lock now.
  auto storage_held = [this] {
    return std::async(std::launch::async, [this] {
             std::unique_lock<std::mutex> lock(state_->storage_lock, std::try_to_lock);
             return !lock.owns_lock();
           }).get();
  };
  std::future<common::Result<nlohmann::ordered_json>> query;
  auto record = sink();
  // The query starts once the generation has moved on, while the sign-out
  // still runs, and gets as far as it can before the sign-out goes on.
  auto racing = [&](const account::native_auth::AuthStatus& status) {
    record(status);
    if (status.status != "signedOut") return;
    query = std::async(std::launch::async,
                       [this] { return account::native_auth::get_session(state_, settings().service); });
    EXPECT_TRUE(eventually([&] { return requests_to("GET", "/api/session") == 1 || storage_held(); }));
  };
  ASSERT_TRUE(account::native_auth::logout(state_, racing, settings().service).ok());
  ASSERT_TRUE(query.valid());
  ASSERT_EQ(query.wait_for(10s), std::future_status::ready);
  auto answer = query.get();
  ASSERT_TRUE(answer.ok()) << answer.error().code;
  EXPECT_TRUE(answer->is_null()) << answer->dump();  // signed out: nothing stored, nothing asked
  EXPECT_EQ(requests_to("GET", "/api/session"), 0u);
  EXPECT_FALSE(held_session().has_value());
  EXPECT_FALSE(stored_credential().has_value());
}

}  // namespace
