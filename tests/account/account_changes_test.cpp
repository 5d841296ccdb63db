// Account changes as the running shell delivers them: the sign-in state's
// announcements reach the on-device engine and the recent-dictation history
// through their areas' hooks, with no account lock held.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/native_auth.h"
#include "account/sign_out.h"
#include "offline/engine.h"
#include "shell/shell_harness.h"
#include "support/temp_dir.h"

namespace {

const char* ALICE = "6f1c2b9e-3d4a-4f5b-8c6d-7e8f9a0b1c2d";

TEST(AccountChangesTest, ReachTheEngineAndTheHistoryThroughTheirHooks) {
  shelltest::ShellHarness shell;
  auto auth = shell.app().state<account::NativeAuthState>();
  ASSERT_TRUE(auth);
  ASSERT_EQ(shell.app().state<account::GatewayState>(), auth->gateway);
  auto engine = shell.app().state<offline::EngineState>();
  ASSERT_TRUE(engine);
  const auto history = shell.data_dir() / "recent.jsonl";
  testkit::write_file(history, R"({"id":"1","text":"hello"})" "\n");

  // A user is installed (dictation preparation): the engine works for them, the history stays.
  {
    std::lock_guard<std::mutex> lock(auth->control_lock);
    auth->queue_account_change({ALICE});
  }
  auth->deliver_account_changes();
  EXPECT_EQ(engine->signed_in_user(), ALICE);
  EXPECT_TRUE(std::filesystem::exists(history));

  // Sign-out: the engine hears that nobody is signed in and the history is deleted.
  ASSERT_TRUE(account::native_auth::logout(auth, nullptr, account::native_auth::ServiceSettings{}).ok());
  EXPECT_FALSE(engine->signed_in_user().has_value());
  EXPECT_FALSE(std::filesystem::exists(history));
}

}  // namespace
