// Sign-out against the loopback account service: what it leaves behind (no
// credential, device id, history, gateway configuration, held session) and
// what it tells the windows and the service.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "account/codes.h"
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
    account::account_gate::set_user_id_for_tests(std::string(ALICE));
    offline::account_changed(nullptr, std::string(ALICE));
    testkit::write_file(data_dir() / "recent.jsonl", R"({"id":"1","text":"hello"})" "\n");
    return credential;
  }

  common::Status logout() {
    return account::native_auth::logout(nullptr, state_, sink(), settings().service);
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
         EXPECT_TRUE(desktop_->keychain().delete_generic_password(account::KEYCHAIN_SERVICE, account::KEYCHAIN_ACCOUNT));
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
         sim().keychain().set_failing(platform::sim::KeychainOp::Delete, true);
         return std::optional<std::string>();
       },
       account::codes::SECURE_STORAGE_UNAVAILABLE, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_desktop();
    service_.server().clear_requests();
    clear_events();
    const auto to_revoke = row.arrange();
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
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "recent.jsonl"));
    EXPECT_FALSE(account::account_gate::current().has_value());
    EXPECT_FALSE(offline::owner().has_value());
    EXPECT_EQ(events(), (std::vector<nlohmann::json>{
                            {{"attemptId", nullptr}, {"status", "signedOut"}, {"session", nullptr}, {"error", nullptr}}}));
    EXPECT_EQ(stored_credential(), row.credential_stays ? stored_before : std::nullopt);
    if (to_revoke) {
      EXPECT_TRUE(eventually([&] { return service_.is_revoked(*to_revoke); }));
    } else {
      // Revocation runs in the background: give a wrong one the time to show.
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(requests_to("POST", "/auth/logout"), 0u);
    }
  }
  // The next sign-in gets a new device id.
  fresh_desktop();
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

}  // namespace
