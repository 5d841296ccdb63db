// The sign-in commands through the real program: a page over the bridge, the
// loopback account service named in the environment, the simulated opener
// seen through the test-control dump, and the test playing the browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "loopback_browser.h"
#include "support/account_service.h"
#include "support/cloud_api.h"
#include "support/eventually.h"
#include "support/running_app.h"

namespace {

using namespace std::chrono_literals;
using testkit::eventually;
using nlohmann::json;

// Runs the program as its own process and sees it only from outside: command replies and events
// through the page, platform effects through the state dump, and the service's own records. SetUp
// must finish before a test uses page_, since invoke() and next_status() go through it.
class SignInCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::AppOptions options;
    // Points the program at the loopback servers, and SSL_CERT_FILE makes their test certificates
    // verifiable. Both servers use the same authority, so one file is enough.
    options.env = {{"SORVANE_ACCOUNT_BASE_URL", service_.base_url()},
                   {"SORVANE_API_BASE_URL", cloud_.maker_url()},
                   {"SSL_CERT_FILE", service_.ca_file().string()}};
    app_ = std::make_unique<testkit::RunningApp>(options);
    page_ = app_->page("main");
    ASSERT_TRUE(page_);
    // Subscribes before a test sends its first command, so an early state event is not missed.
    page_->listen("native-auth://state");
  }

  // A command without a reply within 20 seconds marks the test as failed but does not stop it; the
  // caller then gets a null value.
  json invoke(const std::string& cmd, const json& args = json::object()) {
    auto reply = page_->invoke(cmd, args, 20s);
    EXPECT_TRUE(reply) << cmd;
    return reply ? *reply : json();
  }

  // The next "native-auth://state" payload.
  json next_status() {
    // Skips other events. The 10 seconds apply to each wait, not to the whole loop, and a null
    // value is returned when no further event comes.
    while (auto frame = page_->next_event(10s)) {
      if ((*frame)["event"] == "native-auth://state") return (*frame)["payload"];
    }
    return json();
  }

  // Fetches a new dump on each call, which lets eventually() poll it for changes.
  json platform(const std::string& facility) { return app_->state()["platform"][facility]; }


  // The order of these members matters: cloud_ is built from the authority of service_.
  // Destruction runs in reverse, so the page and the program go away before the servers they talk
  // to.
  testkit::AccountService service_;
  testkit::CloudApi cloud_{service_.ca()};
  std::unique_ptr<testkit::RunningApp> app_;
  std::unique_ptr<testkit::PageClient> page_;
};

TEST_F(SignInCommandsTest, SignsInThroughTheBrowserUsesTheAccountAndSignsOut) {
  const json begun = invoke("native_auth_begin_login", {{"provider", "google"}});
  ASSERT_EQ(begun["ok"], true) << begun;
  const std::string id = begun["data"]["attemptId"].get<std::string>();
  // Compares the whole object, so an additional member in the reply would fail the test.
  EXPECT_EQ(begun["data"], (json{{"attemptId", id}, {"status", "pending"}}));
  // Asked again while it waits: the same attempt, no second browser window.
  EXPECT_EQ(invoke("native_auth_begin_login", {{"provider", "apple"}})["data"]["attemptId"], id);

  json opened;
  // Polled because the command may answer before the opener has been called.
  ASSERT_TRUE(eventually([&] {
    opened = platform("opener")["state"]["opened"];
    return opened.size() == 1;
  }));
  const std::string address = opened[0].get<std::string>();
  // rfind with position 0 is a prefix test. The provider is still google, so the second call with
  // apple did not change the waiting attempt.
  ASSERT_EQ(address.rfind(service_.base_url() + "/auth/native?client=sorvane-desktop&provider=google&", 0), 0u);

  // The test now acts as the browser: it follows the service's page to its redirect, takes port
  // and target from that address, and sends the callback to the program's own listener on that
  // port.
  auto location = accounttest::sign_in_redirect(address, service_.ca_file().string());
  ASSERT_TRUE(location);
  auto loopback = accounttest::split_loopback(*location);
  ASSERT_TRUE(loopback);
  accounttest::RawClient tab(loopback->port);
  ASSERT_TRUE(tab.send(accounttest::callback_head("127.0.0.1:" + std::to_string(loopback->port), loopback->target)));
  auto page = tab.read_to_end(20s);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<h1>Signed in successfully</h1>"), std::string::npos);

  // This is the first state event read, so it also shows that the pending state was given in the
  // command's reply and not sent as an event.
  const json signed_in = next_status();
  EXPECT_EQ(signed_in["attemptId"], id);
  EXPECT_EQ(signed_in["status"], "signedIn");
  EXPECT_EQ(signed_in["session"]["user"]["id"], testkit::DEFAULT_SIGN_IN_USER);

  // The keychain holds the credential; the session and the account answer.
  EXPECT_EQ(platform("keychain")["state"]["items"].size(), 1u);
  EXPECT_EQ(invoke("native_auth_get_session")["data"]["user"]["displayName"], "Test User");
  const json account_state =
      invoke("native_auth_account_operation", {{"operation", "get_account_state"}, {"body", json::object()}});
  EXPECT_EQ(account_state["data"]["profile"]["display_name"], "Test User") << account_state;
  // Dictation preparation ran after the sign-in.
  EXPECT_TRUE(eventually([&] { return invoke("has_account_session")["data"] == true; }));

  const json out = invoke("native_auth_logout");
  EXPECT_EQ(out["ok"], true) << out;
  EXPECT_TRUE(out["data"].is_null());
  EXPECT_EQ(next_status(), (json{{"attemptId", nullptr}, {"status", "signedOut"}, {"session", nullptr}, {"error", nullptr}}));
  // Checked without polling: the local credential must be gone by the time sign-out has been
  // reported. The revocation at the service is polled further down, because it may complete later.
  EXPECT_TRUE(platform("keychain")["state"]["items"].empty());
  EXPECT_EQ(invoke("has_account_session")["data"], false);
  EXPECT_TRUE(invoke("native_auth_get_session")["data"].is_null());
  const std::string credential = service_.redeemed_credentials().at(0);
  EXPECT_TRUE(eventually([&] { return service_.is_revoked(credential); }));

  // A new attempt can be abandoned from the page.
  const std::string second = invoke("native_auth_begin_login", {{"provider", "apple"}})["data"]["attemptId"];
  EXPECT_NE(second, id);
  const json cancelled = invoke("native_auth_cancel_login");
  EXPECT_EQ(cancelled["ok"], true);
  // The event carries the id of the abandoned attempt, so a page can tell it from the earlier one.
  EXPECT_EQ(next_status(), (json{{"attemptId", second}, {"status", "cancelled"}, {"session", nullptr}, {"error", nullptr}}));
}

TEST_F(SignInCommandsTest, TheOpenerExtensionOpensAllowedAddressesThroughThePlatformOpener) {
  const json opened = invoke("plugin:opener|open_url", {{"url", "https://example.com/help"}});
  EXPECT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(platform("opener")["state"]["opened"], json::array({"https://example.com/help"}));
  // A test run never starts a real browser.
  EXPECT_EQ(platform("opener")["state"]["launchSystemBrowser"], false);

  // Makes the opener refuse one request. The mailto address therefore passes the address rules and
  // fails in the opener, while the file address is turned down by the rules, as the two different
  // error texts show.
  ASSERT_EQ(app_->control("/__test/platform", {{"facility", "opener"}, {"failNext", true}}).status, 200);
  const json refused = invoke("plugin:opener|open_url", {{"url", "mailto:help@example.com"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "the opener was told to refuse");
  const json outside = invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(outside["error"], "Not allowed to open url file:///etc/passwd");
  // The count is still one, so neither refused address was recorded as opened.
  EXPECT_EQ(platform("opener")["state"]["opened"].size(), 1u);
}

TEST_F(SignInCommandsTest, QuittingWhileASignInWaitsForTheBrowserEndsAtOnce) {
  ASSERT_EQ(invoke("native_auth_begin_login", {{"provider", "google"}})["ok"], true);
  // Waits until the browser has been asked for, so that the quit really meets a sign-in waiting
  // for its callback.
  ASSERT_TRUE(eventually([&] { return platform("opener")["state"]["opened"].size() == 1; }));
  const auto began = std::chrono::steady_clock::now();
  auto status = app_->quit();
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
  // A normal exit with code 0 shows that the program shut itself down on the signal instead of
  // being killed by it.
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
