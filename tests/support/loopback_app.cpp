/*
 * Starts the program with its service addresses pointed at loopback servers, then drives it
 * through the main page. SetUp must succeed before the helpers are used, since they dereference
 * the app and page.
 */
#include "support/loopback_app.h"

namespace testkit {

using namespace std::chrono_literals;

void LoopbackAppTest::SetUp() {
  AppOptions options;
  options.env = {{"SORVANE_ACCOUNT_BASE_URL", service_.base_url()},
                 {"SORVANE_API_BASE_URL", cloud_.maker_url()},
                 {"SORVANE_FUNCTIONS_BASE_URL", cloud_.functions_url()},
                 {"SSL_CERT_FILE", service_.ca_file().string()},
                 // The routine trace lines too, on standard output.
                 {"SORVANE_LOG_LEVEL", "debug"}};
  app_ = std::make_unique<RunningApp>(options);
  page_ = app_->page("main");
  ASSERT_TRUE(page_);
}

void LoopbackAppTest::store_credential(const std::string& user_id) {
  // The account service issues the credential itself, so the program holds one that the service
  // has on its side.
  const auto credential = service_.issue_credential(AccountService::session_members({.id = user_id}));
  ASSERT_EQ(app_->control("/__test/platform", {{"facility", "keychain"},
                                               {"put",
                                                {{"service", "com.sorvaneline.native-auth.v1"},
                                                 {"account", "account"},
                                                 {"data", credential}}}})
                .status,
            200);
}

nlohmann::json LoopbackAppTest::invoke(const std::string& cmd, const nlohmann::json& args) {
  auto reply = page_->invoke(cmd, args, 20s);
  // A non-fatal check, as a fatal one cannot be used in a function that returns a value.
  EXPECT_TRUE(reply) << cmd;
  return reply ? *reply : nlohmann::json();
}

}  // namespace testkit
